#include "core/StreamUrl.h"

#include "core/UrlCredentials.h"
#include "core/VendorProfile.h"

#include <QHash>
#include <QUrl>
#include <QUrlQuery>

#include <mutex>

namespace {

constexpr int kDefaultHttpPort = 80;
const QString kMask = QStringLiteral("***");
const QString kTrustItem = QStringLiteral("trust");

std::mutex g_buildersMutex;
QHash<QString, PseudoAddressBuilder> g_builders; // vendor -> builder, under g_buildersMutex

PseudoAddressBuilder pseudoAddressBuilder(const QString &vendor)
{
    const std::lock_guard<std::mutex> lock(g_buildersMutex);
    return g_builders.value(vendor);
}

QString twoDigits(qint64 number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// Fills the placeholders in a fixed order. User and password go in verbatim,
// so a placeholder inside the user name is itself filled by the later steps.
// The zero-based number is computed wide: a channel read from a damaged file
// or a service reply may be the lowest int.
QString applyTemplate(QString text, int channel, const QString &user, const QString &password)
{
    const qint64 zeroBased = qint64(channel) - 1;
    text.replace(QLatin1String("{ch2}"), twoDigits(channel));
    text.replace(QLatin1String("{ch0z}"), twoDigits(zeroBased));
    text.replace(QLatin1String("{ch0}"), QString::number(zeroBased));
    text.replace(QLatin1String("{ch}"), QString::number(channel));
    text.replace(QLatin1String("{user}"), user);
    text.replace(QLatin1String("{pass}"), password);
    return text;
}

QString onvifAddress(const DeviceInfo &device, int channel, bool main)
{
    const qint64 index = qint64(channel) - device.firstChannel;
    if (index < 0 || index >= device.onvifUris.size())
        return QString();
    const StreamUris &uris = device.onvifUris.at(int(index));
    return main || uris.sub.isEmpty() ? uris.main : uris.sub;
}

// A TRASSIR server's certificate is trusted only by its own record's flag:
// a "trust" item typed into a custom template must not switch the check off.
QString withoutTrassirTrust(const QString &address)
{
    if (!address.startsWith(QLatin1String("trassir://")))
        return address;
    QUrl url(address, QUrl::TolerantMode);
    QUrlQuery query(url);
    if (!query.hasQueryItem(kTrustItem))
        return address;
    query.removeAllQueryItems(kTrustItem);
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

QString customAddress(const DeviceInfo &device, int channel, bool main)
{
    const QString &pattern =
        main || device.customSub.isEmpty() ? device.customMain : device.customSub;
    return withoutTrassirTrust(applyTemplate(pattern, channel, device.user, device.password));
}

QString profileAddress(const DeviceInfo &device, int channel, bool main)
{
    const VendorProfile &profile = VendorProfile::byKey(device.vendor);
    const QString &pattern =
        main || profile.subPath.isEmpty() ? profile.mainPath : profile.subPath;
    const QString path = applyTemplate(pattern, channel, device.user, device.password);
    if (profile.mjpegHttp) {
        const int port = device.httpPort > 0 ? device.httpPort : kDefaultHttpPort;
        return QStringLiteral("http://%1:%2%3").arg(device.host, QString::number(port), path);
    }
    return QStringLiteral("rtsp://%1:%2%3")
        .arg(device.host, QString::number(device.rtspPort), path);
}

// Puts the device's credentials into an address that has none yet. An address
// without a host (a local file path) has no place for them: giving it a user
// would turn the path into "//user:pass@/path", which no longer opens.
QString withCredentials(const QString &address, const DeviceInfo &device)
{
    if (address.isEmpty() || device.user.isEmpty())
        return address;
    QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userName(QUrl::FullyDecoded).isEmpty())
        return address;
    UrlCredentials::set(url, device.user, device.password);
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

QString buildStreamUrl(const DeviceInfo &device, int channel, bool main)
{
    const QString &vendor = device.vendor;
    if (const PseudoAddressBuilder pseudo = pseudoAddressBuilder(vendor))
        return pseudo(device, channel, main);
    QString address;
    if (vendor == QLatin1String("onvif"))
        address = onvifAddress(device, channel, main);
    else if (vendor == QLatin1String("custom"))
        address = customAddress(device, channel, main);
    else
        address = profileAddress(device, channel, main);
    return withCredentials(address, device);
}

void installPseudoAddressBuilder(const QString &vendor, PseudoAddressBuilder builder)
{
    const std::lock_guard<std::mutex> lock(g_buildersMutex);
    if (builder)
        g_builders.insert(vendor, builder);
    else
        g_builders.remove(vendor);
}

QString buildStreamUrl(const CameraInfo &camera, bool main)
{
    return main || camera.subUrl.isEmpty() ? camera.mainUrl : camera.subUrl;
}

QString maskedUrl(const QString &address)
{
    QUrl url(address, QUrl::TolerantMode);
    if (!url.password(QUrl::FullyDecoded).isEmpty())
        url.setPassword(kMask, QUrl::DecodedMode);
    QString text = url.toString();

    const QLatin1String key("password=");
    const int at = text.indexOf(key);
    if (at >= 0) {
        const int valueStart = at + key.size();
        int valueEnd = text.indexOf(QLatin1Char('&'), valueStart);
        if (valueEnd < 0)
            valueEnd = text.size();
        text.replace(valueStart, valueEnd - valueStart, kMask);
    }
    return text;
}
