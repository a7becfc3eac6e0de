#include "discovery/StreamGuess.h"

#include "core/DeviceInfo.h"
#include "core/StreamUrl.h"
#include "core/UrlCredentials.h"
#include "core/VendorProfile.h"

#include <QUrl>

namespace {

struct PathPair {
    QString main;
    QString sub; // empty: none
};

// Common RTSP paths of cameras that follow no vendor's template.
const QVector<PathPair> &generic()
{
    static const QVector<PathPair> table = {
        {QStringLiteral("/ch0_0.h264"), QStringLiteral("/ch0_1.h264")},
        {QStringLiteral("/h264_stream"), QString()},
        {QStringLiteral("/cam1/h264"), QString()},
        {QStringLiteral("/live/ch0"), QString()},
        {QStringLiteral("/ucast/11"), QStringLiteral("/ucast/12")},
        {QStringLiteral("/onvif1"), QStringLiteral("/onvif2")},
        {QStringLiteral("/live.sdp"), QString()},
        {QStringLiteral("/live0.264"), QStringLiteral("/live1.264")},
        {QStringLiteral("/cam1/onvif-h264"), QString()},
        {QStringLiteral("/mpeg4"), QString()},
        {QStringLiteral("/cam1/mpeg4"), QString()},
        {QStringLiteral("/video.mp4"), QString()},
        {QStringLiteral("/live/mpeg4"), QString()},
        {QStringLiteral("/live/h264"), QString()},
        {QStringLiteral("/ch01.264"), QString()},
        {QStringLiteral("/live/av0"), QStringLiteral("/live/av1")},
        {QStringLiteral("/1/h264major"), QStringLiteral("/1/h264minor")},
        {QStringLiteral("/media/video1"), QStringLiteral("/media/video2")},
        {QStringLiteral("/ipcam.sdp"), QString()},
        {QStringLiteral("/img/video.sav"), QString()},
        {QStringLiteral("/ch0.h264"), QString()},
        {QStringLiteral("/cgi-bin/rtspStreamOvf/0"), QStringLiteral("/cgi-bin/rtspStreamOvf/1")},
        {QStringLiteral("/streaming/channels/0"), QString()},
        {QStringLiteral("/"), QString()},
    };
    return table;
}

const QStringList kVendorKeys = {
    QStringLiteral("hikvision"),  QStringLiteral("dahua"),      QStringLiteral("xiongmai"),
    QStringLiteral("uniview"),    QStringLiteral("raysharp"),   QStringLiteral("tvt"),
    QStringLiteral("tvt_nvr"),    QStringLiteral("milesight"),  QStringLiteral("reolink"),
    QStringLiteral("tplink"),     QStringLiteral("tplink_nvr"), QStringLiteral("hikvision_old"),
    QStringLiteral("hanwha"),     QStringLiteral("hanwha_nvr"), QStringLiteral("milesight_nvr"),
    QStringLiteral("axis"),       QStringLiteral("vivotek"),    QStringLiteral("bosch"),
    QStringLiteral("beward"),     QStringLiteral("beward_b"),   QStringLiteral("activecam"),
    QStringLiteral("polyvision"), QStringLiteral("satvision"),  QStringLiteral("optimus_p"),
    QStringLiteral("trassir"),    QStringLiteral("pelco"),      QStringLiteral("grandstream"),
    QStringLiteral("foscam"),     QStringLiteral("vstarcam"),   QStringLiteral("hichip"),
};

const QStringList kMjpegPaths = {
    QStringLiteral("/cgi/mjpg/mjpg.cgi"), QStringLiteral("/video.cgi"),
    QStringLiteral("/mjpeg.cgi"),         QStringLiteral("/cgi/mjpg/mjpeg.cgi"),
    QStringLiteral("/videostream.cgi"),   QStringLiteral("/video.mjpg"),
    QStringLiteral("/mjpg/video.mjpg"),
};

const QVector<int> kGenericPorts = {554, 8554, 10554};
const QVector<int> kMjpegPorts = {80, 8080, 88}; // after the HTTP port
constexpr int kDefaultRtspPort = 554;
constexpr int kFirstChannel = 1;

DeviceInfo guessDevice(const QString &vendor, const QString &host, const QString &user,
                       const QString &password)
{
    DeviceInfo device;
    device.vendor = vendor;
    device.host = host;
    device.user = user;
    device.password = password;
    return device;
}

bool refusedCredentials(const QString &text)
{
    return text.contains(QLatin1String("401")) ||
           text.contains(QLatin1String("Unauthorized"), Qt::CaseInsensitive);
}

} // namespace

namespace StreamGuess {

QVector<Try> rtspTries(const QString &host, const QString &user, const QString &password,
                       const QSet<int> &openPorts)
{
    QVector<Try> tries;
    for (const QString &key : kVendorKeys) {
        const VendorProfile &profile = VendorProfile::byKey(key);
        if (profile.key != key || profile.mainPath.isEmpty())
            continue;
        const int port = openPorts.contains(profile.rtspPort)   ? profile.rtspPort
                         : openPorts.contains(kDefaultRtspPort) ? kDefaultRtspPort
                                                                : 0;
        if (port == 0)
            continue;
        DeviceInfo device = guessDevice(key, host, user, password);
        device.rtspPort = port;
        tries.append({key, buildStreamUrl(device, kFirstChannel, true), QString(), QString()});
    }
    for (int port : kGenericPorts) {
        if (!openPorts.contains(port))
            continue;
        const QString base = QStringLiteral("rtsp://%1:%2").arg(host).arg(port);
        for (const PathPair &pair : generic()) {
            const QString mainTemplate = base + pair.main;
            const QString subTemplate = pair.sub.isEmpty() ? QString() : base + pair.sub;
            DeviceInfo device = guessDevice(QStringLiteral("custom"), host, user, password);
            device.customMain = mainTemplate;
            tries.append({QString(), buildStreamUrl(device, kFirstChannel, true), mainTemplate,
                          subTemplate});
        }
    }
    return tries;
}

QStringList mjpegAddresses(const QString &host, int httpPort, const QSet<int> &openPorts)
{
    QVector<int> ports;
    for (int port : QVector<int>{httpPort} + kMjpegPorts) {
        if (openPorts.contains(port) && !ports.contains(port))
            ports.append(port);
    }
    QStringList addresses;
    for (int port : ports) {
        for (const QString &path : kMjpegPaths)
            addresses.append(QStringLiteral("http://%1:%2%3").arg(host).arg(port).arg(path));
    }
    return addresses;
}

QString withCredentials(const QString &url, const QString &user, const QString &password)
{
    if (user.isEmpty())
        return url;
    QUrl parsed(url, QUrl::TolerantMode);
    UrlCredentials::set(parsed, user, password);
    return parsed.toString(QUrl::FullyEncoded);
}

Outcome search(const QStringList &urls, const std::function<bool()> &stop, const Check &check)
{
    Outcome outcome;
    for (int i = 0; i < urls.size(); ++i) {
        if (stop())
            break;
        const QString text = check(urls.at(i));
        if (text.startsWith(QLatin1String("OK"))) {
            outcome.found = i;
            outcome.probeText = text;
            break;
        }
        if (refusedCredentials(text)) {
            outcome.unauthorized = true;
            break;
        }
    }
    return outcome;
}

} // namespace StreamGuess
