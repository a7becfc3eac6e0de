// What one client may hold of the server: the browser's WebSocket frames are
// read in bounded turns, the HTTPS front end holds a bounded part of an
// upload and passes all of it on when the client closes, a session's media
// streams and an address's connections are capped, and a connection the
// server closes waits on a peer that does not read only for a bounded time.

#include "web/BrowserFrames.h"
#include "web/ClosingSide.h"
#include "web/CloseDeadline.h"
#include "web/DescriptorListener.h"
#include "web/HalfCloseSocket.h"
#include "web/MuxStream.h"
#include "web/RawHttp.h"
#include "web/RawHttps.h"
#include "web/StallingClient.h"
#include "web/TlsConn.h"
#include "web/TlsServer.h"
#include "web/WebFixture.h"
#include "web/WebSocket.h"
#include "web/WsFrames.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <sys/socket.h>

using RawHttp::Client;

namespace {

const QByteArray kMask = QByteArray("\x01\x02\x03\x04", 4);
const QByteArray kPing = QByteArray("\x89\x80", 2) + kMask;  // masked, empty
const QByteArray kClose = QByteArray("\x88\x80", 2) + kMask; // masked, empty
const QByteArray kServerClose = QByteArray("\x88\x00", 2);
const QByteArray kPong = QByteArray("\x8A\x00", 2); // empty, as the pings

// An upload far past anything the server could hold, in pieces of a size
// a browser's messages may have.
constexpr qint64 kUploadBytes = 256 << 20;
constexpr int kUploadPieceBytes = 60 << 10;
// What the client keeps queued of it, so that the upload waits on the server.
constexpr qint64 kClientBacklogBytes = 1 << 20;
// The whole upload, on a busy machine.
constexpr int kUploadWaitMs = 120000;
// What the HTTPS front end may hold of a client's bytes: a few MiB.
constexpr qint64 kFrontEndHeldMaxBytes = 2 << 20;

// A browser in a process of its own: on a thread of its own it opens a
// stream over TLS and uploads as fast as TCP lets it, whatever the server's
// event loop is doing, then pings and waits for the pong. Its results are
// read once it has finished.
class Uploader : public QThread {
    Q_OBJECT

public:
    Uploader(quint16 port, const QByteArray &request, bool fragmented)
        : port(port), request(request), fragmented(fragmented)
    {
    }

    bool upgraded = false;
    qint64 sent = 0;       // payload bytes
    bool answered = false; // the ping after the upload got its pong

protected:
    void run() override
    {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForEncrypted(RawHttp::kWaitMs))
            return;
        socket.write(request);
        if (!readUntil(socket, "\r\n\r\n"))
            return;
        upgraded = received.startsWith("HTTP/1.1 101 ");
        const QByteArray payload(kUploadPieceBytes, 'u');
        const QByteArray piece = WsFrames::client(fragmented ? 0x00 : 0x82, payload);
        if (fragmented) {
            socket.write(WsFrames::client(0x02, payload));
            sent += payload.size();
        }
        while (sent < kUploadBytes) {
            socket.write(piece);
            sent += payload.size();
            while (socket.bytesToWrite() + socket.encryptedBytesToWrite() > kClientBacklogBytes) {
                if (!socket.waitForBytesWritten(RawHttp::kWaitMs))
                    return;
            }
        }
        const QByteArray ping = WsFrames::client(0x89, "done");
        socket.write(fragmented ? WsFrames::client(0x80, QByteArray()) + ping : ping);
        answered = readUntil(socket, WebSocket::wsFrame(WebSocket::Pong, "done"));
    }

private:
    // Reads until what came ends with the given bytes; false when nothing
    // more comes in time.
    bool readUntil(QSslSocket &socket, const QByteArray &end)
    {
        while (!received.endsWith(end)) {
            if (!socket.waitForReadyRead(RawHttp::kWaitMs))
                return false;
            received += socket.readAll();
        }
        return true;
    }

    const quint16 port;
    const QByteArray request;
    const bool fragmented;
    QByteArray received;
};

// An upload that ends in the client's close, far past what the front end and
// the sockets between hold, to an inner side that reads a piece at a time.
constexpr qint64 kClosingUploadBytes = 32 << 20;
constexpr int kSlowReadBytes = 32 << 10;
constexpr int kSlowReadIntervalMs = 1;
// The pattern's period: a prime, so that a lost or repeated piece of any
// power-of-two size shows.
constexpr int kPatternPeriod = 251;

// The uploaded bytes from the given offset on.
QByteArray pattern(qint64 offset, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((offset + i) % kPatternPeriod);
    return bytes;
}

// The web server's side of the relay, slower than the client: a piece per
// timer turn, so that the front end's queues are full when the client
// closes. What comes is checked against the pattern; once the front end has
// closed, the rest of the socket's buffer is read too.
class SlowReader : public QTcpServer {
    Q_OBJECT

public:
    SlowReader()
    {
        connect(this, &QTcpServer::newConnection, this, &SlowReader::accept);
        connect(&tick, &QTimer::timeout, this, &SlowReader::take);
        tick.setInterval(kSlowReadIntervalMs);
    }

    qint64 received = 0;
    qint64 firstWrong = -1; // the first offset that is not the pattern's
    bool closed = false;

private:
    void accept()
    {
        side = nextPendingConnection();
        side->setReadBufferSize(kSlowReadBytes);
        connect(side, &QTcpSocket::disconnected, this, [this] {
            tick.stop();
            while (side->bytesAvailable() > 0)
                take();
            closed = true;
        });
        tick.start();
    }

    void take()
    {
        const QByteArray bytes = side->read(kSlowReadBytes);
        if (firstWrong < 0 && bytes != pattern(received, bytes.size()))
            firstWrong = received;
        received += bytes.size();
    }

    QTcpSocket *side = nullptr;
    QTimer tick;
};

// A client on a thread of its own that uploads the pattern over TLS as fast
// as TCP lets it, waits until all of it has left, and then ends its input:
// with a close notify and its socket's close, or by shutting down its
// sending side only and waiting for the server to close.
class ClosingUploader : public QThread {
    Q_OBJECT

public:
    ClosingUploader(quint16 port, bool closeNotify) : port(port), closeNotify(closeNotify) {}

    qint64 sent = 0;
    bool flushed = false;        // all of it left the client
    bool closedByServer = false; // after a half-close: the server closed

protected:
    void run() override
    {
        QSslSocket socket;
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForEncrypted(RawHttp::kWaitMs))
            return;
        while (sent < kClosingUploadBytes) {
            const int size = int(qMin<qint64>(kUploadPieceBytes, kClosingUploadBytes - sent));
            socket.write(pattern(sent, size));
            sent += size;
            if (!waitForBacklog(socket, kClientBacklogBytes))
                return;
        }
        if (!waitForBacklog(socket, 0))
            return;
        flushed = true;
        if (closeNotify) {
            socket.disconnectFromHost();
            return;
        }
        ::shutdown(int(socket.socketDescriptor()), SHUT_WR);
        closedByServer = socket.waitForDisconnected(RawHttp::kWaitMs);
    }

private:
    static bool waitForBacklog(QSslSocket &socket, qint64 most)
    {
        while (socket.bytesToWrite() + socket.encryptedBytesToWrite() > most) {
            if (!socket.waitForBytesWritten(RawHttp::kWaitMs))
                return false;
        }
        return true;
    }

    const quint16 port;
    const bool closeNotify;
};

// A closing answer far larger than what the system holds for a peer with
// small buffers, and the bounds of its close: a steady reader takes it in a
// few seconds, a trickle well under the least rate would take minutes.
constexpr int kClosingAnswerBytes = 3 << 20;
const CloseBounds kCloseBounds{1000, 2000, 32768};
constexpr int kTrickleBytes = 64;
constexpr int kCloseWaitMs = 120000;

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

    // A connection the server closes with a large answer still to send:
    // a peer that stops reading is cut once it has acknowledged nothing for
    // the stall's bound, and one that takes a trickle once a window has
    // passed with less than the least rate; one that reads steadily gets
    // the whole answer and the clean end, though it takes longer than both.
    void closeBoundedByWhatThePeerTakes_data()
    {
        QTest::addColumn<bool>("frontEnd");
        QTest::addColumn<int>("bytesPerTurn"); // 0: none, -1: all that waits
        QTest::addColumn<bool>("whole");
        for (const bool frontEnd : {false, true}) {
            const QByteArray kind = frontEnd ? "front end: " : "web server: ";
            QTest::newRow((kind + "stops reading").constData()) << frontEnd << 0 << false;
            QTest::newRow((kind + "trickles").constData()) << frontEnd << kTrickleBytes << false;
            QTest::newRow((kind + "reads steadily").constData()) << frontEnd << -1 << true;
        }
    }
    void closeBoundedByWhatThePeerTakes()
    {
        QFETCH(bool, frontEnd);
        QFETCH(int, bytesPerTurn);
        QFETCH(bool, whole);
        ClosingSide server(frontEnd, kCloseBounds);
        QVERIFY(server.port() != 0);
        StallingClient peer(server.port(), false);
        QVERIFY(peer.ready);
        QVERIFY(RawHttp::waitUntil([&] { return server.accepted(); }));
        server.answerAndClose(QByteArray(kClosingAnswerBytes, 'a'));
        QElapsedTimer took;
        took.start();
        QVERIFY(RawHttp::waitUntil(
            [&] {
                if (bytesPerTurn != 0)
                    peer.read(bytesPerTurn < 0 ? kClosingAnswerBytes : bytesPerTurn);
                return peer.cleanEnd || peer.reset || (bytesPerTurn == 0 && peer.ended());
            },
            kCloseWaitMs));
        peer.read(kClosingAnswerBytes);
        QVERIFY(RawHttp::waitUntil([&] { return server.closed(); }));
        qInfo("%lld of %d bytes taken in %lld ms", peer.received, kClosingAnswerBytes,
              took.elapsed());
        if (whole) {
            QVERIFY(peer.cleanEnd);
            QCOMPARE(peer.received, qint64(kClosingAnswerBytes));
        } else {
            QVERIFY(peer.reset);
            QVERIFY(peer.received < kClosingAnswerBytes);
        }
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

    // Over HTTPS a browser uploads without pause on a live stream, in
    // messages or as one message in fragments: the front end holds no more
    // than a few MiB of it at any time, and once the browser stops, what is
    // left is worked through without it: the ping after the upload is
    // answered.
    void uploadOverHttpsIsBounded_data()
    {
        QTest::addColumn<bool>("fragmented");
        QTest::newRow("messages") << false;
        QTest::newRow("one message in fragments") << true;
    }
    void uploadOverHttpsIsBounded()
    {
        QFETCH(bool, fragmented);
        QSettings().setValue(QStringLiteral("web/https"), true);
        const bool started = stand->start();
        QSettings().setValue(QStringLiteral("web/https"), false);
        QVERIFY(started);
        const RawHttp::Reply login =
            RawHttps::post(stand->port(), "/api/login",
                           QJsonObject{{QStringLiteral("user"), QStringLiteral("anna")},
                                       {QStringLiteral("password"), QStringLiteral("pw")}});
        QCOMPARE(login.status, 200);

        Uploader uploader(stand->port(),
                          RawHttp::webSocketRequest("/api/ws/live?cam=" + stand->deadCamera(),
                                                    RawHttp::sessionCookie(login)),
                          fragmented);
        auto join = qScopeGuard([&] { uploader.wait(); });
        uploader.start();
        qint64 most = 0;
        QVERIFY(RawHttp::waitUntil(
            [&] {
                for (const TlsConn *conn : stand->server->findChildren<TlsConn *>())
                    most = qMax(most, conn->heldFromClient());
                return uploader.isFinished();
            },
            kUploadWaitMs));
        uploader.wait();
        QVERIFY(uploader.upgraded);
        QVERIFY2(uploader.sent >= kUploadBytes, "the server stopped taking the upload");
        QVERIFY2(uploader.answered, "the end of the upload was not worked through");
        QVERIFY2(most <= kFrontEndHeldMaxBytes, QByteArray::number(most).constData());
    }

    // A client that closes right after a large upload: what it sent
    // reaches the inner side whole and in order before the front end closes
    // that side, however full the front end's queues were, and the front end
    // holds no more of it meanwhile than while the client was there. After
    // a half-close the front end closes the client's side too.
    void uploadThenCloseArrivesWhole_data()
    {
        QTest::addColumn<bool>("closeNotify");
        QTest::newRow("close notify and close") << true;
        QTest::newRow("half-close without close notify") << false;
    }
    void uploadThenCloseArrivesWhole()
    {
        QFETCH(bool, closeNotify);
        SlowReader inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        TlsServer tls;
        QString error;
        QVERIFY2(tls.start(0, inner.serverPort(), &error), qPrintable(error));
        const quint16 port = tls.findChild<QTcpServer *>()->serverPort();

        ClosingUploader uploader(port, closeNotify);
        auto join = qScopeGuard([&] { uploader.wait(); });
        uploader.start();
        qint64 most = 0;
        QVERIFY(RawHttp::waitUntil(
            [&] {
                for (const TlsConn *conn : tls.findChildren<TlsConn *>())
                    most = qMax(most, conn->heldFromClient());
                return uploader.isFinished() && inner.closed;
            },
            kUploadWaitMs));
        QVERIFY(uploader.flushed);
        QVERIFY2(
            inner.received == kClosingUploadBytes,
            qPrintable(QStringLiteral("%1 bytes lost").arg(kClosingUploadBytes - inner.received)));
        QCOMPARE(inner.firstWrong, -1);
        QVERIFY2(most <= kFrontEndHeldMaxBytes, QByteArray::number(most).constData());
        if (!closeNotify)
            QVERIFY2(uploader.closedByServer, "the half-closed client was left open");
        QVERIFY(RawHttp::waitUntil([&] { return tls.findChildren<TlsConn *>().isEmpty(); }));
    }

private:
    std::unique_ptr<WebFixture::Stand> stand;
};

QTEST_GUILESS_MAIN(tst_WebBounds)
#include "tst_WebBounds.moc"
