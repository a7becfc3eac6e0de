// Time, text and address readers of ONVIF and ISAPI replies: the device
// clock of a GetSystemDateAndTime answer, ISAPI search items and their
// times, ONVIF recording times, the playback URI of a Hikvision search item
// as the archive plays it back, and the addresses an ONVIF device reports.
// A clock read is UTC and survives being written back into an answer; times
// read survive being written and read again; an ISAPI value is trimmed text
// taken from the reply. A reported playback URI plays from the device's own
// host, port and login, for the times asked, with a fragment only of the
// program's own; a reported address keeps nothing of its host. The archive
// address of every vendor, for a device whose login and ports the input
// gives, plays or downloads from that device with that login, for the
// channel and times asked; a vendor has one exactly when it has a search.
// A WS-Security digest is the standard one of its nonce, time and password.
// A device query answered by the input (answers separated by "\n====\n")
// ends once, sends every request to the device and never its password in
// clear, and gives only streams at the device's host.

#include "fuzz/Fuzz.h"

#include "archive/Archive.h"
#include "archive/ArchiveInternal.h"
#include "protocols/OnvifClient.h"
#include "video/PlaybackFragment.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A reply that brings a scripted status and body once the event loop runs.
class ScriptedReply : public QNetworkReply {
public:
    ScriptedReply(QObject *parent, const QNetworkRequest &request, int status,
                  const QByteArray &body)
        : QNetworkReply(parent), m_body(body)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::PostOperation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        if (status > 0) {
            setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
            if (status >= 400)
                setError(status == 401 ? AuthenticationRequiredError : InternalServerError,
                         QStringLiteral("HTTP %1").arg(status));
        } else {
            m_body.clear();
            setError(RemoteHostClosedError, QStringLiteral("closed"));
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                setFinished(true);
                emit readyRead();
                emit finished();
            },
            Qt::QueuedConnection);
    }
    qint64 bytesAvailable() const override
    {
        return m_body.size() - m_at + QIODevice::bytesAvailable();
    }
    bool isSequential() const override { return true; }
    void abort() override {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, m_body.size() - m_at);
        memcpy(data, m_body.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }

private:
    QByteArray m_body;
    qint64 m_at = 0;
};

// Answers each request with the next of the input's answers ("!401\n" in
// front gives a status; none left: the connection closes).
class ScriptedNetwork : public QNetworkAccessManager {
public:
    ScriptedNetwork(QObject *parent, QList<QByteArray> answers)
        : QNetworkAccessManager(parent), m_answers(std::move(answers))
    {
    }
    QStringList urls;
    QList<QByteArray> bodies;

protected:
    QNetworkReply *createRequest(Operation, const QNetworkRequest &request,
                                 QIODevice *outgoing) override
    {
        urls << request.url().toString(QUrl::FullyEncoded);
        bodies << (outgoing ? outgoing->readAll() : QByteArray());
        int status = 0;
        QByteArray body;
        if (!m_answers.isEmpty()) {
            body = m_answers.takeFirst();
            status = 200;
            if (body.size() >= 4 && body.at(0) == '!') {
                status = body.mid(1, 3).toInt();
                body = body.mid(body.size() > 4 && body.at(4) == '\n' ? 5 : 4);
            }
        }
        return new ScriptedReply(this, request, status, body);
    }

private:
    QList<QByteArray> m_answers;
};

} // namespace

// Puts the scripted network in place of the client's own.
class OnvifClientFuzz {
public:
    static ScriptedNetwork *script(OnvifClient &client, const QList<QByteArray> &answers)
    {
        delete client.manager;
        auto *network = new ScriptedNetwork(&client, answers);
        client.manager = network;
        return network;
    }
};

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
    FUZZ_ASSERT(Archive::hikTime(again) == time &&
                    Archive::hikTime(again + QLatin1Char('Z')) == time,
                QStringLiteral("[%1] read as %2").arg(text, again));
}

void checkOnvifTime(const QString &text)
{
    const QDateTime time = Archive::fromOnvif(text);
    if (!time.isValid())
        return;
    FUZZ_ASSERT(time.timeSpec() == Qt::LocalTime, text);
    const QString again = time.toUTC().toString(Qt::ISODateWithMs);
    FUZZ_ASSERT(Archive::fromOnvif(again) == time,
                QStringLiteral("[%1] read as %2").arg(text, again));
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
    const QStringList params =
        parts.url.mid(parts.url.indexOf(QLatin1Char('?')) + 1).split(QLatin1Char('&'));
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

// The archive addresses of each vendor for a device given the input's
// login, ports, channel, times and Hikvision clock shift.
void checkArchiveUrls(const uint8_t *data, size_t size, const QString &text)
{
    if (size < 8)
        return;
    const QStringList lines = text.split(QLatin1Char('\n'));
    DeviceInfo device;
    device.id = QStringLiteral("d1");
    device.host = data[0] & 1 ? QStringLiteral("::1") : QStringLiteral("127.0.0.9");
    device.user = lines.value(0).left(32);
    device.password = lines.value(1).left(32);
    device.rtspPort = 1 + (data[1] << 8 | data[2]) % 65535;
    // Never the port of checkHikUri's device: that one's addresses are cached.
    device.httpPort = 9000 + data[3] % 100;
    device.port = 1 + (data[4] << 8 | data[5]) % 65535;
    const int channel = 1 + data[6] % 64;
    const QDateTime from =
        QDateTime(QDate(2026, 3, 17), QTime(0, 0)).addSecs(qint64(data[7]) * 337);
    const QDateTime to = from.addSecs(60 + qint64(data[size - 1]) * 61);
    const int shift = (int(data[0] >> 1) - 64) * 900;

    static const struct {
        const char *vendor;
        const char *scheme; // the address's scheme; empty: none is built
    } kVendors[] = {
        {"dahua", "rtsp"},          {"hikvision", "rtsp"},  {"hikvision_old", "rtsp"},
        {"uniview", "rtsp"},        {"tplink_nvr", "rtsp"}, {"trassir_server", "trassir"},
        {"echd", "echd"},           {"xiongmai", "xmeye"},  {"hichip", "hichip"},
        {"everfocus", "everfocus"}, {"custom", ""},         {"onvif", ""}};
    for (const auto &row : kVendors) {
        device.vendor = QLatin1String(row.vendor);
        const bool hik = device.vendor.startsWith(QLatin1String("hikvision"));
        if (hik)
            Archive::setHikShift(Archive::hikKey(device), shift);
        const QString url = Archive::playbackUrl(device, channel, from, to, Archive::Device);
        const QString scheme = QLatin1String(row.scheme);
        FUZZ_ASSERT(Archive::supported(device, Archive::Device) == !scheme.isEmpty() &&
                        Archive::supported(device, Archive::Server),
                    device.vendor);
        FUZZ_ASSERT(url.isEmpty() == scheme.isEmpty(),
                    QStringLiteral("%1 plays from [%2]").arg(device.vendor, url));
        if (url.isEmpty())
            continue;
        const QUrl parsed(url);
        const QString asked = QStringLiteral("%1 [%2] [%3]").arg(url, device.user, device.password);
        FUZZ_ASSERT(parsed.isValid() && parsed.scheme() == scheme && parsed.host() == device.host,
                    asked);
        // A login goes in whole or not at all, never changed.
        if (!parsed.userName().isEmpty() || !device.user.isEmpty())
            FUZZ_ASSERT(parsed.userName(QUrl::FullyDecoded) == device.user, asked);
        if (scheme != QLatin1String("rtsp") || !device.user.isEmpty())
            FUZZ_ASSERT(parsed.password(QUrl::FullyDecoded) ==
                            (device.user.isEmpty() && scheme == QLatin1String("rtsp")
                                 ? QString()
                                 : device.password),
                        asked);
        if (scheme != QLatin1String("rtsp"))
            continue;
        FUZZ_ASSERT(parsed.port() == device.rtspPort, asked);
        const QUrlQuery query(parsed);
        const QString path = parsed.path();
        if (device.vendor == QLatin1String("dahua")) {
            FUZZ_ASSERT(path == QLatin1String("/cam/playback") &&
                            query.queryItemValue(QStringLiteral("channel")).toInt() == channel &&
                            query.queryItemValue(QStringLiteral("starttime")) ==
                                from.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")),
                        asked);
        } else if (hik) {
            FUZZ_ASSERT(Archive::hikShift(device) == shift, QString::number(shift));
            FUZZ_ASSERT(
                path == QStringLiteral("/Streaming/tracks/%1").arg(channel * 100 + 1) &&
                    query.queryItemValue(QStringLiteral("starttime")) ==
                        from.addSecs(-shift).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
                asked);
        } else if (device.vendor == QLatin1String("tplink_nvr")) {
            FUZZ_ASSERT(path == QStringLiteral("/replay/%1/1/avm").arg(channel) &&
                            query.queryItemValue(QStringLiteral("endtime")) ==
                                Archive::vigiTime(to),
                        asked);
        } else {
            FUZZ_ASSERT(path == QStringLiteral("/c%1/b%2/e%3/replay/")
                                    .arg(channel)
                                    .arg(from.toSecsSinceEpoch())
                                    .arg(to.toSecsSinceEpoch()),
                        asked);
        }
    }

    // Only a Dahua recorder downloads, over HTTP with the same login.
    for (const char *vendor : {"dahua", "hikvision", "everfocus"}) {
        device.vendor = QLatin1String(vendor);
        QString format = QStringLiteral("untouched");
        const QString url =
            Archive::downloadUrl(device, channel, from, to, &format, Archive::Device);
        if (device.vendor != QLatin1String("dahua")) {
            FUZZ_ASSERT(url.isEmpty() && format == QLatin1String("untouched"), url);
            continue;
        }
        const QUrl parsed(url);
        FUZZ_ASSERT(format == QLatin1String("dhav") && parsed.scheme() == QLatin1String("http") &&
                        parsed.host() == device.host && parsed.port() == device.httpPort &&
                        parsed.userName(QUrl::FullyDecoded) == device.user &&
                        QUrlQuery(parsed).queryItemValue(QStringLiteral("channel")).toInt() ==
                            channel,
                    QStringLiteral("%1 [%2] [%3]").arg(url, device.user, device.password));
    }
    // Without a recording-service client the server has no address.
    QString format;
    FUZZ_ASSERT(
        Archive::playbackUrl(device, channel, from, to, Archive::Server).isEmpty() &&
            Archive::downloadUrl(device, channel, from, to, &format, Archive::Server).isEmpty() &&
            format == QLatin1String("matroska"),
        format);
}

void checkDigest(const QByteArray &bytes, const QString &text)
{
    const QByteArray nonce = bytes.left(16);
    const QString created = text.mid(16, 20);
    const QString password = text.mid(36);
    const QString digest = OnvifClient::passwordDigest(nonce, created, password);
    const QByteArray expected =
        QCryptographicHash::hash(nonce + created.toUtf8() + password.toUtf8(),
                                 QCryptographicHash::Sha1)
            .toBase64();
    FUZZ_ASSERT(digest.toLatin1() == expected && digest.size() == 28, digest);
}

// The device query with the input's answers, one per request in order.
void checkQuery(const QByteArray &bytes)
{
    static const QByteArray separator = "\n====\n";
    QList<QByteArray> answers;
    for (int at = 0; at <= bytes.size();) {
        int end = bytes.indexOf(separator, at);
        if (end < 0)
            end = bytes.size();
        answers << bytes.mid(at, end - at);
        at = end + separator.size();
    }
    // Escaped in any text of the device a request repeats: never in clear.
    const QString password = QStringLiteral("p<a&s>s\"1");
    OnvifClient client;
    ScriptedNetwork *network = OnvifClientFuzz::script(client, answers);
    int finished = 0;
    OnvifResult result;
    QObject::connect(&client, &OnvifClient::finished, [&](const OnvifResult &r) {
        result = r;
        ++finished;
    });
    client.query(QStringLiteral("127.0.0.5"), 8080, QStringLiteral("admin"), password);
    for (int i = 0; i < 4096 && finished == 0; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    FUZZ_ASSERT(finished == 1, QStringLiteral("finished %1 times").arg(finished));
    FUZZ_ASSERT(result.ok == result.error.isEmpty() && (!result.ok || !result.streams.isEmpty()),
                result.error);
    for (const QString &url : network->urls)
        FUZZ_ASSERT(QUrl(url).host() == QLatin1String("127.0.0.5") &&
                        QUrl(url).userInfo().isEmpty(),
                    QStringLiteral("a request to [%1]").arg(url));
    for (const QByteArray &body : network->bodies)
        FUZZ_ASSERT(!body.contains(password.toUtf8()), QStringLiteral("the password in clear"));
    for (const StreamUris &pair : result.streams)
        for (const QString &uri : {pair.main, pair.sub})
            FUZZ_ASSERT(uri.isEmpty() || QUrl(uri).host() == QLatin1String("127.0.0.5"),
                        QStringLiteral("a stream at [%1]").arg(uri));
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
        FUZZ_ASSERT(
            OnvifClient::utcDateTime(clockAnswer(clock)) == clock,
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
    checkArchiveUrls(data, size, text);
    checkDigest(bytes, text);
    checkQuery(bytes);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
