#include "archive/Archive.h"

#include "archive/ArchiveInternal.h"
#include "archive/RecServer.h"
#include "core/Channel.h"
#include "core/UrlCredentials.h"
#include "core/UrlHost.h"
#include "protocols/Echd.h"
#include "protocols/Everfocus.h"
#include "protocols/HiChip.h"
#include "protocols/Trassir.h"
#include "protocols/Xmeye.h"
#include "protocols/XmlText.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QUrl>

namespace {

const QString kDahuaTime = QStringLiteral("yyyy_MM_dd_HH_mm_ss");
const QString kDahuaLoadTime = QStringLiteral("yyyy-MM-dd'%20'HH:mm:ss");
const QString kHikUrlTime = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");
const QString kHikClock = QStringLiteral("yyyyMMdd'T'HHmmss");
const QString kHikTimeIn = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
constexpr int kHikUrlTimeLength = 15; // yyyyMMddTHHmmss
constexpr int kHikTimeLength = 19;    // yyyy-MM-ddTHH:mm:ss
constexpr int kHikZoneFrom = 10;      // a "+" before this belongs to no zone
constexpr int kHikTrackStep = 100;

Archive::Source g_source = Archive::Device; // GUI thread

// Both Hikvision caches live for the whole process; g_hikMx guards them and
// is held only to look up or store.
QMutex g_hikMx;
QHash<QString, int> g_hikShift;
QHash<QString, QVector<Archive::HikUri>> g_hikUris;

struct VendorRow {
    const char *key;
    Archive::SearchKind kind;
};

const VendorRow kVendors[] = {
    {"dahua", Archive::SearchKind::Dahua},
    {"hikvision", Archive::SearchKind::Hikvision},
    {"hikvision_old", Archive::SearchKind::Hikvision},
    {"uniview", Archive::SearchKind::Onvif},
    {"tplink_nvr", Archive::SearchKind::Onvif},
    {"trassir_server", Archive::SearchKind::Trassir},
    {"echd", Archive::SearchKind::Echd},
    {"xiongmai", Archive::SearchKind::Xmeye},
    {"hichip", Archive::SearchKind::HiChip},
    {"everfocus", Archive::SearchKind::Everfocus},
};

// scheme://[user:[password]@]host:port, fully encoded, no path; the
// credentials only with a user name.
QString baseUrl(const QString &scheme, const DeviceInfo &device, int port)
{
    QUrl url;
    url.setScheme(scheme);
    UrlHost::set(url, device.host);
    url.setPort(port);
    if (!device.user.isEmpty())
        UrlCredentials::set(url, device.user, device.password);
    return url.toString(QUrl::FullyEncoded);
}

// The cached recording of the channel that holds from; empty when none.
QString cachedHikUri(const DeviceInfo &device, int channel, const QDateTime &from)
{
    const QMutexLocker lock(&g_hikMx);
    const QVector<Archive::HikUri> uris =
        g_hikUris.value(Archive::hikKey(device) + QLatin1Char('/') + QString::number(channel));
    for (const Archive::HikUri &uri : uris) {
        if (uri.start <= from && from < uri.end)
            return uri.uri;
    }
    return QString();
}

// A device-written time value replaced: lower case when the old one had any.
QString hikParamTime(const QString &oldValue, const QDateTime &time)
{
    const QString text = time.toString(kHikUrlTime);
    const bool lower = oldValue.contains(QLatin1Char('t')) || oldValue.contains(QLatin1Char('z'));
    return lower ? text.toLower() : text;
}

// Steps 3 and 4 of the Hikvision rule: the cached recording's URI on the
// device's own address, its times rewritten in place; empty when the URI
// has no usable path and query.
QString hikFromCache(const DeviceInfo &device, const QString &uri, const QDateTime &deviceStart,
                     const QDateTime &deviceEnd)
{
    const int query = uri.indexOf(QLatin1Char('?'));
    const int scheme = uri.indexOf(QLatin1String("://"));
    const int path = scheme < 0 ? -1 : uri.indexOf(QLatin1Char('/'), scheme + 3);
    if (query < 0 || path < 0 || query < path)
        return QString();

    // The first start time decides: playback starts at the recording's own
    // start when that lies before the period, else at the period; a start
    // time the device repeats says the same.
    QDateTime recordingStart;
    QString keptStart;
    bool decided = false;
    QStringList params = uri.mid(query + 1).split(QLatin1Char('&'));
    for (QString &param : params) {
        const int eq = param.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? param : param.left(eq);
        const QString value = eq < 0 ? QString() : param.mid(eq + 1);
        if (name.compare(QLatin1String("starttime"), Qt::CaseInsensitive) == 0) {
            if (!decided) {
                decided = true;
                recordingStart = QDateTime::fromString(value.left(kHikUrlTimeLength).toUpper(),
                                                       QStringLiteral("yyyyMMdd'T'HHmmss"));
                if (recordingStart.isValid() && deviceStart >= recordingStart)
                    keptStart = value;
                else
                    recordingStart = QDateTime();
            }
            param = name + QLatin1Char('=') +
                    (recordingStart.isValid() ? keptStart : hikParamTime(value, deviceStart));
        } else if (name.compare(QLatin1String("endtime"), Qt::CaseInsensitive) == 0) {
            param = name + QLatin1Char('=') + hikParamTime(value, deviceEnd);
        }
    }
    QString url = Archive::rtspBase(device) + uri.mid(path, query - path) + QLatin1Char('?') +
                  params.join(QLatin1Char('&'));
    if (recordingStart.isValid()) {
        const qint64 offset = recordingStart.secsTo(deviceStart);
        if (offset > 0)
            url += QStringLiteral("#npt=%1&clock=%2Z")
                       .arg(offset)
                       .arg(deviceStart.toString(kHikClock));
    }
    return url;
}

QString hikPlayback(const DeviceInfo &device, int channel, const QDateTime &from,
                    const QDateTime &to)
{
    const int shift = Archive::hikShift(device);
    const QDateTime deviceStart = from.addSecs(-shift);
    const QDateTime deviceEnd = to.addSecs(-shift);
    const QString uri = cachedHikUri(device, channel, from);
    if (!uri.isEmpty()) {
        const QString url = hikFromCache(device, uri, deviceStart, deviceEnd);
        if (!url.isEmpty())
            return url;
    }
    return Archive::rtspBase(device) +
           QStringLiteral("/Streaming/tracks/%1?starttime=%2&endtime=%3")
               .arg(channel * kHikTrackStep + 1)
               .arg(deviceStart.toString(kHikUrlTime), deviceEnd.toString(kHikUrlTime));
}

QString devicePlayback(const DeviceInfo &device, int channel, const QDateTime &from,
                       const QDateTime &to)
{
    const QString &vendor = device.vendor;
    if (vendor == QLatin1String("dahua"))
        return Archive::rtspBase(device) +
               QStringLiteral("/cam/playback?channel=%1&subtype=0&starttime=%2&endtime=%3")
                   .arg(channel)
                   .arg(from.toString(kDahuaTime), to.toString(kDahuaTime));
    if (vendor == QLatin1String("echd"))
        return Echd::archiveUrl(device, channel, from, to);
    if (vendor == QLatin1String("trassir_server"))
        return Trassir::archiveUrl(device, channel, from, to);
    if (vendor == QLatin1String("xiongmai"))
        return Xmeye::archiveUrl(device, channel, from, to);
    if (vendor == QLatin1String("hichip"))
        return HiChip::archiveUrl(device, channel, from, to);
    if (vendor == QLatin1String("everfocus"))
        return Everfocus::archiveUrl(device, channel, from, to);
    if (vendor == QLatin1String("tplink_nvr"))
        return Archive::rtspBase(device) +
               QStringLiteral("/replay/%1/1/avm?starttime=%2&endtime=%3")
                   .arg(channel)
                   .arg(Archive::vigiTime(from), Archive::vigiTime(to));
    if (vendor == QLatin1String("uniview"))
        return Archive::rtspBase(device) + QStringLiteral("/c%1/b%2/e%3/replay/")
                                               .arg(channel)
                                               .arg(from.toSecsSinceEpoch())
                                               .arg(to.toSecsSinceEpoch());
    if (Archive::isHik(device))
        return hikPlayback(device, channel, from, to);
    return QString();
}

} // namespace

namespace Archive {

Source source()
{
    return g_source;
}

void setSource(Source source)
{
    g_source = source;
}

SearchKind searchKind(const QString &vendor)
{
    for (const VendorRow &row : kVendors) {
        if (vendor == QLatin1String(row.key))
            return row.kind;
    }
    return SearchKind::None;
}

bool supported(const DeviceInfo &device, Source source)
{
    return source == Server || searchKind(device.vendor) != SearchKind::None;
}

QString playbackUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                    const QDateTime &to, Source source)
{
    if (source == Server) {
        const RecServer *server = RecServer::instance();
        return server ? server->playUrl(channelId(device.id, channel), from, to) : QString();
    }
    return devicePlayback(device, channel, from, to);
}

QString downloadUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                    const QDateTime &to, QString *format, Source source)
{
    if (source == Server) {
        if (format)
            *format = QStringLiteral("matroska");
        return playbackUrl(device, channel, from, to, source);
    }
    if (device.vendor != QLatin1String("dahua"))
        return QString();
    if (format)
        *format = QStringLiteral("dhav");
    return baseUrl(QStringLiteral("http"), device, device.httpPort) +
           QStringLiteral("/cgi-bin/loadfile.cgi?action=startLoad&channel=%1&startTime=%2"
                          "&endTime=%3&subtype=0")
               .arg(channel)
               .arg(from.toString(kDahuaLoadTime), to.toString(kDahuaLoadTime));
}

QString rtspBase(const DeviceInfo &device)
{
    return baseUrl(QStringLiteral("rtsp"), device, device.rtspPort);
}

QString vigiTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyyMMdd't'HHmmss'z'"));
}

bool isHik(const DeviceInfo &device)
{
    return device.vendor == QLatin1String("hikvision") ||
           device.vendor == QLatin1String("hikvision_old");
}

QString hikKey(const DeviceInfo &device)
{
    return device.host + QLatin1Char(':') + QString::number(device.httpPort);
}

int hikShift(const DeviceInfo &device)
{
    const QMutexLocker lock(&g_hikMx);
    return g_hikShift.value(hikKey(device), 0);
}

bool hasHikShift(const QString &key)
{
    const QMutexLocker lock(&g_hikMx);
    return g_hikShift.contains(key);
}

void setHikShift(const QString &key, int shift)
{
    const QMutexLocker lock(&g_hikMx);
    g_hikShift.insert(key, shift);
}

void storeHikUris(const QString &channelKey, const QVector<HikUri> &uris, bool firstPage)
{
    const QMutexLocker lock(&g_hikMx);
    if (firstPage)
        g_hikUris.insert(channelKey, uris);
    else
        g_hikUris[channelKey] += uris;
}

QDateTime hikTime(QString text)
{
    text.remove(QLatin1Char('Z'));
    const int plus = text.indexOf(QLatin1Char('+'));
    if (plus >= kHikZoneFrom)
        text.truncate(plus);
    return QDateTime::fromString(text.left(kHikTimeLength), kHikTimeIn);
}

QDateTime fromOnvif(const QString &text)
{
    QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        return QDateTime();
    if (time.timeSpec() == Qt::LocalTime)
        time = QDateTime(time.date(), time.time(), Qt::UTC);
    return time.toLocalTime();
}

QString xmlFirst(const QByteArray &xml, const QString &name)
{
    return firstText(xml, name);
}

QString xmlValue(const QString &xml, const QString &name, int from)
{
    const QString open = QLatin1Char('<') + name + QLatin1Char('>');
    const int start = xml.indexOf(open, from);
    if (start < 0)
        return QString();
    const int textStart = start + open.size();
    const int end = xml.indexOf(QStringLiteral("</") + name + QLatin1Char('>'), textStart);
    if (end < 0)
        return QString();
    return xml.mid(textStart, end - textStart).trimmed();
}

} // namespace Archive
