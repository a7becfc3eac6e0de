// The pseudo-addresses by which the TRASSIR, ЕЦХД and EverFocus adapters
// name their streams, the ЕЦХД server's stream addresses, and the playback
// fragment of archive addresses. A device's host, user, password, ports and
// channel survive being written into an address and read back, whatever
// characters they hold; any text read as an address names a usable server;
// the device's credentials go to no host but the API's own; a fragment
// reads back as it was written.

#include "fuzz/Fuzz.h"

#include "core/StreamLog.h"
#include "core/UrlHost.h"
#include "protocols/EchdApi.h"
#include "protocols/Everfocus.h"
#include "protocols/EverfocusCgi.h"
#include "protocols/EverfocusHub.h"
#include "protocols/Trassir.h"
#include "video/PlaybackFragment.h"

#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace {

const qint64 kNowMs = 1773748800000LL; // 2026-03-17 12:00 UTC

qint64 fixedClock()
{
    return kNowMs;
}

// The host as an address keeps it, or empty when no address can hold it.
// Qt writes some IPv6 zone ids it takes ("::%:0]…") in a form it cannot read
// back: those are hosts no address holds either. What UrlHost refuses never
// reaches Qt's setHost (see there).
QString hostAsKept(const QString &host)
{
    if (!UrlHost::takes(host))
        return QString();
    QUrl url;
    url.setScheme(QStringLiteral("x"));
    url.setHost(host);
    const QString kept = url.host(QUrl::FullyDecoded);
    if (!url.isValid() || QUrl(url.toString(QUrl::FullyEncoded)).host(QUrl::FullyDecoded) != kept)
        return QString();
    return kept;
}

void checkTrassir(const DeviceInfo &device, const QString &host, int channel, bool main,
                  qint64 from, qint64 to)
{
    const Trassir::Target live = Trassir::readPseudo(Trassir::liveUrl(device, channel, main));
    const Trassir::Target archive = Trassir::readPseudo(
        Trassir::archiveUrl(device, channel, QDateTime::fromSecsSinceEpoch(from, Qt::UTC),
                            QDateTime::fromSecsSinceEpoch(to, Qt::UTC)));
    const Trassir::Sdk::Server own = Trassir::Sdk::serverOf(device);
    for (const Trassir::Target *t : {&live, &archive}) {
        const Trassir::Sdk::Server &s = t->server;
        FUZZ_ASSERT(t->valid && t->channel == channel && t->archive == (t == &archive),
                    QStringLiteral("TRASSIR channel %1 read as %2").arg(channel).arg(t->channel));
        FUZZ_ASSERT(s.host == host && s.user == own.user && s.password == own.password &&
                        s.trust == own.trust,
                    QStringLiteral("TRASSIR server [%1] [%2] read as [%3] [%4]")
                        .arg(host, own.user, s.host, s.user));
        // One arg call: a host may hold "%1" itself (an IPv6 zone).
        FUZZ_ASSERT(s.base == QStringLiteral("https://%1:%2")
                                  .arg(host, QString::number(device.httpPort)),
                    s.base);
        FUZZ_ASSERT(s.videoPort == (device.rtspPort >= 1 ? device.rtspPort : 555),
                    QString::number(s.videoPort));
    }
    FUZZ_ASSERT(live.stream == (main ? QLatin1String("main") : QLatin1String("sub")), live.stream);
    FUZZ_ASSERT(archive.stream == QLatin1String("archive_main") && archive.from == from &&
                    archive.to == to,
                QStringLiteral("TRASSIR archive %1..%2 read as %3..%4")
                    .arg(from)
                    .arg(to)
                    .arg(archive.from)
                    .arg(archive.to));
}

void checkEchd(const DeviceInfo &device, const QString &host, int channel, bool main, qint64 from,
               qint64 to)
{
    const QDateTime fromTime = QDateTime::fromSecsSinceEpoch(from, Qt::UTC);
    const QDateTime toTime = QDateTime::fromSecsSinceEpoch(to, Qt::UTC);
    const Echd::Api::Request live = Echd::Api::readPseudo(Echd::liveUrl(device, channel, main));
    const Echd::Api::Request archive =
        Echd::Api::readPseudo(Echd::archiveUrl(device, channel, fromTime, toTime));
    const Echd::Api::Server own = Echd::Api::serverOf(device);
    for (const Echd::Api::Request *r : {&live, &archive}) {
        FUZZ_ASSERT(r->valid && r->channel == channel && r->archive == (r == &archive),
                    QStringLiteral("ЕЦХД channel %1 read as %2").arg(channel).arg(r->channel));
        FUZZ_ASSERT(r->server.host == host && r->server.user == own.user &&
                        r->server.password == own.password && r->server.port == own.port,
                    QStringLiteral("ЕЦХД server [%1:%2] read as [%3:%4]")
                        .arg(host)
                        .arg(own.port)
                        .arg(r->server.host)
                        .arg(r->server.port));
    }
    FUZZ_ASSERT(live.sub == !main, QStringLiteral("the second stream lost"));
    // The interval as asked when it is one and lies in the past, else
    // clamped; never empty.
    const QDateTime limit = QDateTime::fromMSecsSinceEpoch(kNowMs, Qt::UTC).addSecs(-2);
    FUZZ_ASSERT(archive.from == fromTime && archive.from < archive.to,
                QStringLiteral("ЕЦХД archive %1..%2 read as %3..%4")
                    .arg(from)
                    .arg(to)
                    .arg(archive.from.toSecsSinceEpoch())
                    .arg(archive.to.toSecsSinceEpoch()));
    if (from < to && toTime <= limit)
        FUZZ_ASSERT(archive.to == toTime, QStringLiteral("ЕЦХД archive end moved"));
    FUZZ_ASSERT(archive.to <= limit || archive.to == archive.from.addSecs(60),
                QStringLiteral("ЕЦХД archive asks for the future"));
}

void checkEverfocus(const DeviceInfo &device, const QString &host, int channel)
{
    const QString live = Everfocus::liveUrl(device, channel);
    const QUrl base(Everfocus::baseFromPseudo(QUrl(live)));
    FUZZ_ASSERT(base.host(QUrl::FullyDecoded) == host &&
                    base.userName(QUrl::FullyDecoded) == device.user &&
                    base.password(QUrl::FullyDecoded) == device.password &&
                    base.port() == (device.port > 0 ? device.port : Everfocus::kPort),
                QStringLiteral("EverFocus base [%1]").arg(base.host()));
    FUZZ_ASSERT(QUrl(live).path().section(QLatin1Char('/'), -1).toInt() == channel, live);
    // The hub's key tells logins apart without holding the password.
    if (device.password.size() >= 8 && !(device.user + host).contains(device.password))
        FUZZ_ASSERT(!Everfocus::Hub::keyOf(live).contains(device.password),
                    QStringLiteral("the password is in the hub's key"));
}

// Any text taken for an address.
void readAny(const QString &text)
{
    const Trassir::Target t = Trassir::readPseudo(text);
    FUZZ_ASSERT(t.server.videoPort >= 1 && t.server.base.startsWith(QLatin1String("https://")),
                t.server.base);
    FUZZ_ASSERT(!t.valid || (t.archive ? t.stream == QLatin1String("archive_main")
                                       : (t.stream == QLatin1String("main") ||
                                          t.stream == QLatin1String("sub"))),
                t.stream);
    const Echd::Api::Request e = Echd::Api::readPseudo(text);
    FUZZ_ASSERT(!e.valid || !e.archive || e.from < e.to,
                QStringLiteral("ЕЦХД archive %1..%2")
                    .arg(e.from.toString(Qt::ISODate), e.to.toString(Qt::ISODate)));

    const PlaybackFragment::Parts parts = PlaybackFragment::split(text);
    FUZZ_ASSERT(parts.found == text.contains(QLatin1String("#npt=")) && parts.offset >= 0 &&
                    text.startsWith(parts.url),
                parts.url);
    FUZZ_ASSERT(parts.found || (parts.url == text && parts.offset == 0 && parts.clock.isEmpty()),
                QStringLiteral("a fragment read from an address without one"));
}

void checkFragment(const QString &url, qint64 offset, qint64 clockSeconds)
{
    const QDateTime clock = QDateTime::fromSecsSinceEpoch(clockSeconds, Qt::UTC);
    const PlaybackFragment::Parts parts =
        PlaybackFragment::split(PlaybackFragment::append(url, offset, clock));
    FUZZ_ASSERT(parts.found && parts.url == url && parts.offset == qMax<qint64>(offset, 0) &&
                    parts.clock == clock.toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
                QStringLiteral("fragment %1 at %2 read as %3 at %4")
                    .arg(offset)
                    .arg(clockSeconds)
                    .arg(parts.offset)
                    .arg(parts.clock));
}

// A stream address the ЕЦХД server answered with.
void checkReply(const QByteArray &reply, const Echd::Api::Server &server, const QString &id)
{
    const QString address = Echd::Api::streamAddress(QJsonDocument::fromJson(reply));
    if (!address.isEmpty()) {
        const QUrl url(address, QUrl::TolerantMode);
        FUZZ_ASSERT(url.isValid() && !url.host().isEmpty(), address);
    }
    // The address as the resolver takes it, and any text with a host.
    for (const QString &text : {address, QString::fromUtf8(reply)}) {
        const QUrl before(text, QUrl::TolerantMode);
        if (before.host().isEmpty())
            continue;
        const QString given = Echd::Api::withCredentials(text, server);
        if (given != text) {
            const QUrl after(given);
            FUZZ_ASSERT(after.host().compare(server.host, Qt::CaseInsensitive) == 0 &&
                            before.host() == after.host(),
                        QStringLiteral("credentials added for host [%1], the API is on [%2]")
                            .arg(after.host(), server.host));
            FUZZ_ASSERT(after.userName(QUrl::FullyDecoded) == server.user &&
                            after.password(QUrl::FullyDecoded) == server.password,
                        QStringLiteral("other credentials added"));
        }
        const QString sub = Echd::Api::withSubPath(text);
        if (sub != text) {
            const QUrl after(sub);
            FUZZ_ASSERT(after.host() == before.host() && after.userInfo() == before.userInfo() &&
                            after.path(QUrl::FullyDecoded) ==
                                before.path(QUrl::FullyDecoded).section(QLatin1Char('/'), 0, 2) +
                                    QLatin1String("/1"),
                        QStringLiteral("[%1] became [%2]").arg(text, sub));
        }
    }
    // A camera id of the reply stays one query value of the request.
    for (bool archive : {false, true}) {
        Echd::Api::Request request;
        request.archive = archive;
        request.from = QDateTime::fromMSecsSinceEpoch(kNowMs, Qt::UTC);
        request.to = request.from.addSecs(60);
        const QUrlQuery query(QUrl(QStringLiteral("http://h") + request.path(id)));
        FUZZ_ASSERT(query.queryItemValue(QStringLiteral("cameraid"), QUrl::FullyDecoded) == id &&
                        query.queryItems().size() == (archive ? 3 : 1),
                    QStringLiteral("camera id [%1] in [%2]").arg(id, request.path(id)));
    }
}

qint64 number(const uint8_t *data)
{
    qint64 n = 0;
    for (int i = 0; i < 5; ++i)
        n = n << 8 | data[i];
    return n; // up to 2^40 seconds: past the year 30000
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    // Addresses with foreign hosts leave a line in the stream log each.
    StreamLog::resetForTest();
    Echd::Api::setClockForTest(&fixedClock);
    constexpr size_t kHead = 16;
    if (size < kHead)
        return 0;
    const int channel = 1 + data[0] % 64;
    const bool main = data[1] & 1;
    DeviceInfo device;
    device.trustSelfSigned = data[1] & 2;
    device.httpPort = data[2] << 8 | data[3];
    device.rtspPort = data[4] << 8 | data[5];
    device.port = data[1] & 4 ? device.httpPort : 0;
    const qint64 from = number(data + 6) - (data[1] & 8 ? number(data + 11) : 0);
    const qint64 to = number(data + 11);
    const QStringList fields =
        QString::fromUtf8(Fuzz::bytes(data + kHead, size - kHead)).split(QLatin1Char('\n'));
    device.host = fields.value(0);
    device.user = fields.value(1);
    device.password = fields.value(2);
    const QString rest = fields.mid(3).join(QLatin1Char('\n'));
    // Qt's JSON parser leaks on a repeated key: not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(rest.toUtf8()));

    const QString host = hostAsKept(device.host);
    if (!device.host.isEmpty() && !host.isEmpty()) {
        checkTrassir(device, host, channel, main, from, to);
        checkEchd(device, host, channel, main, from, to);
        checkEverfocus(device, host, channel);
    } else if (!UrlHost::takes(device.host)) {
        // A host no address may hold is written as none.
        const QString live = Trassir::liveUrl(device, channel, main);
        FUZZ_ASSERT(Trassir::readPseudo(live).server.host.isEmpty(),
                    QStringLiteral("a host Qt cannot take was written"));
    }
    readAny(rest);
    readAny(fields.join(QLatin1Char('\n')));
    checkFragment(rest, from, to);
    checkReply(rest.toUtf8(), Echd::Api::serverOf(device), fields.value(1));
    return 0;
}
