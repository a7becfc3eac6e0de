// Time, text and address readers of ONVIF and ISAPI replies: the device
// clock of a GetSystemDateAndTime answer, ISAPI search items and their
// times, ONVIF recording times, the playback URI of a Hikvision search item
// as the archive plays it back, and the addresses an ONVIF device reports.
// A clock read is UTC and survives being written back into an answer; times
// read survive being written and read again; an ISAPI value is trimmed text
// taken from the reply. A reported playback URI plays from the device's own
// host, port and login, for the times asked, with a fragment only of the
// program's own; a reported address keeps nothing of its host.

#include "fuzz/Fuzz.h"

#include "archive/Archive.h"
#include "archive/ArchiveInternal.h"
#include "protocols/OnvifClient.h"
#include "video/PlaybackFragment.h"

#include <QUrl>

namespace {

QByteArray clockAnswer(const QDateTime &utc)
{
    const QDate d = utc.date();
    const QTime t = utc.time();
    return QStringLiteral("<Envelope><Body><GetSystemDateAndTimeResponse><SystemDateAndTime>"
                          "<UTCDateTime><Time><Hour>%4</Hour><Minute>%5</Minute>"
                          "<Second>%6</Second></Time><Date><Year>%1</Year><Month>%2</Month>"
                          "<Day>%3</Day></Date></UTCDateTime></SystemDateAndTime>"
                          "</GetSystemDateAndTimeResponse></Body></Envelope>")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second())
        .toUtf8();
}

void checkHikTime(const QString &text)
{
    const QDateTime time = Archive::hikTime(text);
    if (!time.isValid())
        return;
    const QString again = time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    FUZZ_ASSERT(Archive::hikTime(again) == time && Archive::hikTime(again + QLatin1Char('Z')) == time,
                QStringLiteral("[%1] read as %2").arg(text, again));
}

void checkOnvifTime(const QString &text)
{
    const QDateTime time = Archive::fromOnvif(text);
    if (!time.isValid())
        return;
    FUZZ_ASSERT(time.timeSpec() == Qt::LocalTime, text);
    const QString again = time.toUTC().toString(Qt::ISODateWithMs);
    FUZZ_ASSERT(Archive::fromOnvif(again) == time, QStringLiteral("[%1] read as %2").arg(text, again));
}

// The playback address of a period inside a recording the device reported
// with this URI.
void checkHikUri(const QString &uri)
{
    DeviceInfo device;
    device.vendor = QStringLiteral("hikvision");
    device.host = QStringLiteral("127.0.0.5");
    device.httpPort = 8000;
    device.rtspPort = 10554;
    device.user = QStringLiteral("admin");
    device.password = QStringLiteral("pa:ss@/#1");
    const QDateTime start(QDate(2026, 3, 17), QTime(8, 0));
    const QDateTime from = start.addSecs(600);
    const QDateTime to = start.addSecs(1200);
    Archive::storeHikUris(Archive::hikKey(device) + QStringLiteral("/1"),
                          {{start, start.addSecs(3600), uri}}, true);
    const QString url = Archive::playbackUrl(device, 1, from, to, Archive::Device);
    const PlaybackFragment::Parts parts = PlaybackFragment::split(url);
    const QUrl address(parts.url);
    FUZZ_ASSERT(address.scheme() == QLatin1String("rtsp") && address.host() == device.host &&
                    address.port() == device.rtspPort &&
                    address.userName(QUrl::FullyDecoded) == device.user &&
                    address.password(QUrl::FullyDecoded) == device.password,
                QStringLiteral("[%1] plays as [%2]").arg(uri, url));
    const QString kUrlClock = QStringLiteral("yyyyMMdd'T'HHmmss");
    const QString fromText = from.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString toText = to.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    if (parts.found)
        FUZZ_ASSERT(parts.offset > 0 && parts.clock == fromText,
                    QStringLiteral("[%1] plays from %2 s at %3")
                        .arg(uri)
                        .arg(parts.offset)
                        .arg(parts.clock));
    const QDateTime recordingStart = from.addSecs(-parts.offset);
    const QStringList params = parts.url.mid(parts.url.indexOf(QLatin1Char('?')) + 1)
                                   .split(QLatin1Char('&'));
    for (const QString &param : params) {
        const QString name = param.section(QLatin1Char('='), 0, 0);
        const QString value = param.section(QLatin1Char('='), 1).toUpper();
        if (name.compare(QLatin1String("endtime"), Qt::CaseInsensitive) == 0)
            FUZZ_ASSERT(value == toText, QStringLiteral("[%1] ends at [%2]").arg(uri, value));
        if (name.compare(QLatin1String("starttime"), Qt::CaseInsensitive) == 0)
            FUZZ_ASSERT(QDateTime::fromString(value.left(15), kUrlClock) == recordingStart,
                        QStringLiteral("[%1] starts at [%2]").arg(uri, value));
    }
}

OnvifClient &client()
{
    static OnvifClient *const onvif = [] {
        auto *c = new OnvifClient;
        c->setTarget(QStringLiteral("127.0.0.5"), 8080, QStringLiteral("admin"),
                     QStringLiteral("secret"));
        return c;
    }();
    return *onvif;
}

// An address the device reports: moved to the device's host (a service
// also to its port), or left as it is when it has no host.
void checkReported(const QString &text)
{
    const QUrl reported(text, QUrl::TolerantMode);
    const bool hosted = reported.isValid() && !reported.host().isEmpty();
    const QString stream = client().fixHost(text);
    const QString service = client().fixedUrl(text);
    if (!hosted) {
        FUZZ_ASSERT(stream == text && service == text,
                    QStringLiteral("[%1] without a host became [%2]").arg(text, stream));
        return;
    }
    const QUrl s(stream);
    const QUrl v(service);
    FUZZ_ASSERT(s.host() == QLatin1String("127.0.0.5") && s.port() == reported.port(),
                QStringLiteral("stream [%1] became [%2]").arg(text, stream));
    FUZZ_ASSERT(v.host() == QLatin1String("127.0.0.5") && v.port() == 8080,
                QStringLiteral("service [%1] became [%2]").arg(text, service));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString text = QString::fromUtf8(bytes);

    const QDateTime clock = OnvifClient::utcDateTime(bytes);
    if (clock.isValid()) {
        FUZZ_ASSERT(clock.timeSpec() == Qt::UTC, clock.toString());
        FUZZ_ASSERT(OnvifClient::utcDateTime(clockAnswer(clock)) == clock,
                    QStringLiteral("%1 written back reads differently").arg(clock.toString(Qt::ISODate)));
    }

    for (const QString &name : {QStringLiteral("startTime"), QStringLiteral("endTime"),
                                QStringLiteral("localTime"), QStringLiteral("timeZone"),
                                QStringLiteral("playbackURI"), QStringLiteral("searchMatchItem")}) {
        for (int from : {0, qMax(0, text.size() / 2), text.size() + 5}) {
            const QString value = Archive::xmlValue(text, name, from);
            FUZZ_ASSERT(value == value.trimmed() && text.contains(value),
                        QStringLiteral("%1: [%2]").arg(name, value));
            checkHikTime(value);
        }
    }
    checkHikTime(text);
    checkOnvifTime(text);
    // The playback URI as the search keeps it: entities undone, rtsp only.
    for (QString uri : {Archive::xmlValue(text, QStringLiteral("playbackURI")), text.trimmed()}) {
        uri.replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (uri.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive))
            checkHikUri(uri);
    }
    checkReported(text.trimmed());
    checkReported(Archive::xmlFirst(bytes, QStringLiteral("XAddr")));
    checkReported(Archive::xmlFirst(bytes, QStringLiteral("Uri")));
    checkOnvifTime(Archive::xmlFirst(bytes, QStringLiteral("EarliestRecording")));
    return 0;
}
