#include "discovery/ProbeApply.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

const QString kAuto = QStringLiteral("auto");
const QString kCustom = QStringLiteral("custom");
const QString kOnvif = QStringLiteral("onvif");
const QString kDahua = QStringLiteral("dahua");
const QString kHikvision = QStringLiteral("hikvision");
constexpr int kDahuaServicePort = 37777;
constexpr int kHikvisionServicePort = 8000;
constexpr int kDefaultRtspPort = 554;

void overwriteText(QString &field, const QString &value)
{
    if (!value.isEmpty())
        field = value;
}

void overwritePort(int &field, int value)
{
    if (value > 0)
        field = value;
}

void applyVendor(DeviceInfo &device, const ProbeResult &r)
{
    const QString &key = r.vendorKey;
    if (key == kCustom && !r.mainUrl.isEmpty()) {
        device.vendor = kCustom;
        device.customMain = r.mainUrl;
        device.customSub = r.subUrl;
        // An HTTP-only address (MJPEG) keeps the RTSP port the result gave.
        if (!r.subUrl.isEmpty() || r.mainUrl.startsWith(QLatin1String("rtsp://")))
            device.rtspPort = QUrl(r.mainUrl).port(kDefaultRtspPort);
    } else if (key == kOnvif) {
        device.onvifUris = r.streams;
        const QString &vendor = device.vendor;
        if (vendor == kOnvif || vendor == kCustom || vendor == kAuto || vendor.isEmpty()) {
            const QString profile = onvifVendorProfile(r);
            device.vendor = profile.isEmpty() ? kOnvif : profile;
        }
    } else if (!key.isEmpty() &&
               (device.vendor == kOnvif || device.vendor == kCustom || device.vendor == kAuto)) {
        device.vendor = key;
    } else if (key == kHikvision && device.vendor == kDahua) {
        device.vendor = kHikvision;
        if (device.port == kDahuaServicePort)
            device.port = kHikvisionServicePort;
    } else if (key == kDahua && device.vendor == kHikvision) {
        device.vendor = kDahua;
        if (device.port == kHikvisionServicePort)
            device.port = kDahuaServicePort;
    }
}

} // namespace

void applyProbe(DeviceInfo &device, const ProbeResult &r)
{
    if (!r.ok)
        return;
    overwriteText(device.model, r.model);
    overwriteText(device.serial, r.serial);
    overwriteText(device.firmware, r.firmware);
    overwriteText(device.type, r.deviceType);
    overwritePort(device.channels, r.channels);
    overwritePort(device.httpPort, r.httpPort);
    overwritePort(device.rtspPort, r.rtspPort);
    overwritePort(device.port, r.servicePort);

    if (r.vendorKey == QLatin1String("xiongmai") || r.vendorKey == QLatin1String("everfocus"))
        device.vendor = r.vendorKey;
    else if (device.vendor == kAuto && !r.vendorKey.isEmpty() && r.vendorKey != kOnvif)
        device.vendor = r.vendorKey;

    device.firstChannel = 1;
    if (device.channels > 1)
        device.channelNames = r.channelNames;

    applyVendor(device, r);
}

QString onvifVendorProfile(const ProbeResult &r)
{
    static const QRegularExpression unv(QStringLiteral("uniview|uniarch|\\bunv\\b"),
                                        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression vigi(QStringLiteral("tp-?link|vigi"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (unv.match(r.manufacturer).hasMatch())
        return QStringLiteral("uniview");
    if (vigi.match(r.manufacturer + QLatin1Char(' ') + r.model).hasMatch() &&
        (r.deviceType == QLatin1String("NVR") ||
         r.model.contains(QLatin1String("NVR"), Qt::CaseInsensitive)))
        return QStringLiteral("tplink_nvr");
    return QString();
}
