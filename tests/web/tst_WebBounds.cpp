// What one client may hold of the server: the browser's WebSocket frames are
// read in bounded turns, a session's media streams and an address's
// connections are capped.

#include "web/BrowserFrames.h"
#include "web/MuxStream.h"
#include "web/RawHttp.h"
#include "web/WebFixture.h"

#include <QTcpServer>
#include <QTest>

#include <memory>

using RawHttp::Client;

namespace {

const QByteArray kMask = QByteArray("\x01\x02\x03\x04", 4);
const QByteArray kPing = QByteArray("\x89\x80", 2) + kMask;  // masked, empty
const QByteArray kClose = QByteArray("\x88\x80", 2) + kMask; // masked, empty
const QByteArray kServerClose = QByteArray("\x88\x00", 2);
const QByteArray kPong = QByteArray("\x8A\x00", 2); // empty, as the pings

QByteArray pings(int count)
{
    QByteArray burst;
    burst.reserve(count * kPing.size());
    for (int i = 0; i < count; ++i)
        burst += kPing;
    return burst;
}

// One request, written once connected, and its answer; 0 without one.
int fetch(quint16 port, const QByteArray &request, const QHostAddress &from = QHostAddress())
{
    Client raw(port, from);
    QObject::connect(&raw.socket, &QTcpSocket::connected, [&] { raw.socket.write(request); });
    raw.closed();
    return raw.status();
}

} // namespace

class tst_WebBounds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { WebFixture::setUpSuite(); }

    void init()
    {
        stand = std::make_unique<WebFixture::Stand>();
        stand->addUser(QStringLiteral("anna"), QStringLiteral("operator"), QStringLiteral("pw"));
    }
    void cleanup() { stand.reset(); }

    // One call takes one turn's share of what waits, however much waits;
    // the rest is worked through in later turns without the browser
    // sending anything more, up to the close, which is answered. A turn
    // answers its last ping only.
    void framesAreTakenInBoundedTurns()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        Client browser(listener.serverPort());
        QVERIFY(listener.waitForNewConnection(RawHttp::kWaitMs));
        QTcpSocket *side = listener.nextPendingConnection();
        QVERIFY(browser.connected());
        const QByteArray burst = pings(200000) + kClose; // 1.2 MB
        browser.socket.write(burst);
        QVERIFY(RawHttp::waitUntil([&] { return side->bytesAvailable() == burst.size(); }));

        constexpr qint64 kTurn = 4096;
        auto *frames = new BrowserFrames(side, kTurn);
        frames->read();
        QCOMPARE(side->bytesAvailable(), burst.size() - kTurn);
        QCoreApplication::sendPostedEvents(frames, QEvent::MetaCall);
        QCOMPARE(side->bytesAvailable(), burst.size() - 2 * kTurn);
        QVERIFY(!browser.received.contains(kServerClose));

        QVERIFY(RawHttp::waitUntil([&] { return browser.received.endsWith(kServerClose); }));
        QVERIFY(browser.closed());
        const QByteArray pongs = browser.received.chopped(kServerClose.size());
        const int turns = int((burst.size() + kTurn - 1) / kTurn);
        QVERIFY(!pongs.isEmpty());
        QCOMPARE(pongs, kPong.repeated(pongs.size() / kPong.size()));
        QVERIFY2(pongs.size() / kPong.size() <= turns, pongs.toHex().left(200).constData());
    }

    // Through the server: a stream's browser sends four megabytes of pings
    // and then its close, and gets the server's close.
    void burstOnAStreamEndsInTheClose()
    {
        QVERIFY(stand->start());
        const QByteArray cookie = stand->login(QStringLiteral("anna"), QStringLiteral("pw"));
        auto stream = RawHttp::openWebSocket(stand->port(),
                                             "/api/ws/live?cam=" + stand->deadCamera(), cookie);
        QVERIFY(stream->received.startsWith("HTTP/1.1 101 "));
        stream->received.clear();
        stream->socket.write(pings(700000) + kClose);
        QVERIFY(RawHttp::waitUntil([&] { return stream->received.endsWith(kServerClose); }));
        QVERIFY(stream->closed());
    }

    // A client that keeps sending during a live stream: what comes after
    // its request is read and dropped a piece at a time, so that the server
    // holds no more of it than one piece, however much comes, and the
    // stream goes on.
    void inputAfterTheRequestIsDropped()
    {
        QVERIFY(stand->start());
        const QByteArray cookie = stand->login(QStringLiteral("anna"), QStringLiteral("pw"));
        Client client(stand->port());
        QVERIFY(client.connected());
        client.socket.write(RawHttp::request("GET", "/api/live?cam=" + stand->deadCamera(),
                                             QByteArray(), "Cookie: " + cookie + "\r\n"));
        QTcpSocket *side = nullptr;
        QVERIFY(RawHttp::waitUntil([&] {
            side = stand->serverSide(client.socket);
            return side && side->findChild<MuxStream *>();
        }));

        const QByteArray junk(1 << 20, 'x');
        qint64 most = 0;
        for (int i = 0; i < 16; ++i) {
            client.socket.write(junk);
            QVERIFY2(RawHttp::waitUntil([&] {
                         most = qMax(most, side->bytesAvailable());
                         return client.socket.bytesToWrite() == 0;
                     }),
                     "the server stopped taking the client's bytes");
        }
        QVERIFY2(most <= stand->server->limits.readChunkBytes,
                 QByteArray::number(most).constData());
        QCOMPARE(side->state(), QAbstractSocket::ConnectedState);
        QVERIFY(client.received.isEmpty()); // still waiting for its camera
    }

    // A session opens so many streams, of any kind, and no more; another
    // session is not held back, and a closed stream makes room.
    void streamsPerSession()
    {
        WebLimits limits;
        limits.maxStreamsPerSession = 2;
        stand->reset(limits);
        QVERIFY(stand->start());
        const QByteArray cam = stand->deadCamera();
        const QByteArray cookie = stand->login(QStringLiteral("anna"), QStringLiteral("pw"));
        auto first = RawHttp::openWebSocket(stand->port(), "/api/ws/live?cam=" + cam, cookie);
        auto second = RawHttp::openWebSocket(stand->port(), "/api/ws/audio?cam=" + cam, cookie);
        QCOMPARE(first->status(), 101);
        QCOMPARE(second->status(), 101);

        for (const QByteArray &target :
             {"/api/ws/live?cam=" + cam, "/api/ws/audio?cam=" + cam, "/api/live?cam=" + cam}) {
            auto refused = RawHttp::openWebSocket(stand->port(), target, cookie);
            QVERIFY(refused->closed());
            const RawHttp::Reply reply = RawHttp::parse(refused->received, true);
            QCOMPARE(reply.status, 429);
            QCOMPARE(reply.error(), QStringLiteral("Слишком много открытых потоков"));
        }

        const QByteArray other = stand->login(QStringLiteral("anna"), QStringLiteral("pw"));
        QCOMPARE(RawHttp::openWebSocket(stand->port(), "/api/ws/live?cam=" + cam, other)->status(),
                 101);

        first->socket.abort();
        QVERIFY(RawHttp::waitUntil([&] {
            return RawHttp::openWebSocket(stand->port(), "/api/ws/live?cam=" + cam, cookie)
                       ->status() == 101;
        }));
    }

    // An address holds so many connections, idle or not; the next one is
    // answered 429 and closed, other addresses are served, and a closed
    // connection makes room.
    void connectionsPerAddress()
    {
        WebLimits limits;
        limits.maxConnectionsPerAddress = 3;
        limits.requestTimeoutMs = 120000; // the idle ones are not cut meanwhile
        stand->reset(limits);
        QVERIFY(stand->start());
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<Client>(stand->port()));
            QVERIFY(idle.back()->connected());
        }
        const QByteArray css = RawHttp::request("GET", "/app.css");
        Client fourth(stand->port());
        QVERIFY(fourth.closed());
        const RawHttp::Reply refused = RawHttp::parse(fourth.received, true);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.body, QByteArray("too many connections"));
        QCOMPARE(fetch(stand->port(), css, QHostAddress(QStringLiteral("127.0.0.2"))), 200);
        for (const auto &raw : idle)
            QCOMPARE(raw->socket.state(), QAbstractSocket::ConnectedState);

        idle.front()->socket.abort();
        QVERIFY(RawHttp::waitUntil([&] { return fetch(stand->port(), css) == 200; }));
    }

    // Behind HTTPS the front end counts the real addresses; before TLS
    // there is no answer to give, so the excess is cut.
    void connectionsPerAddressOverHttps()
    {
        WebLimits limits;
        limits.maxConnectionsPerAddress = 3;
        limits.requestTimeoutMs = 120000; // the idle ones are not cut meanwhile
        stand->reset(limits);
        QSettings().setValue(QStringLiteral("web/https"), true);
        const bool started = stand->start();
        QSettings().setValue(QStringLiteral("web/https"), false);
        QVERIFY(started);
        std::vector<std::unique_ptr<Client>> idle;
        for (int i = 0; i < 3; ++i) {
            idle.push_back(std::make_unique<Client>(stand->port()));
            QVERIFY(idle.back()->connected());
        }
        Client fourth(stand->port());
        QVERIFY(fourth.closed());
        QVERIFY(fourth.received.isEmpty());
        // A plain request on the HTTPS port is redirected when it is let in.
        const QByteArray plain = RawHttp::request("GET", "/");
        QCOMPARE(fetch(stand->port(), plain, QHostAddress(QStringLiteral("127.0.0.2"))), 301);
    }

private:
    std::unique_ptr<WebFixture::Stand> stand;
};

QTEST_GUILESS_MAIN(tst_WebBounds)
#include "tst_WebBounds.moc"
