// The ends of HTTPS connections, in each way a client may end its side: what
// it sent before is served as over plain HTTP, a client still there reads
// its answer, one that has gone leaves no relay behind, and every
// connection the front end ends closes with TLS's close notify before TCP's
// end.

#include "core/StreamLog.h"
#include "fakes/FakePtzCamera.h"
#include "web/DescriptorListener.h"
#include "web/EndingTlsClient.h"
#include "web/HalfCloseSocket.h"
#include "web/RawHttps.h"
#include "web/StalledRelays.h"
#include "web/TlsConn.h"
#include "web/TlsServer.h"
#include "web/WebFixture.h"
#include "web/WebSocket.h"
#include "web/WsFrames.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSslSocket>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

using RawHttp::Reply;
using RawHttp::waitUntil;

namespace {

const QString kAdmin = QStringLiteral("admin");
const QString kPassword = QStringLiteral("secret");
const QHostAddress kLoopback2(QStringLiteral("127.0.0.2"));
const QHostAddress kLoopback3(QStringLiteral("127.0.0.3"));
// Last requests sent one after another, each on a connection of its own.
constexpr int kTries = 10;

// The preset calls the camera took.
int gotos(FakePtzCamera &camera)
{
    const QVector<FakeHttpServer::Request> requests =
        camera.http().requests(QStringLiteral("/cgi-bin/ptz.cgi"));
    return int(std::count_if(requests.begin(), requests.end(), [](const auto &r) {
        return r.authorized && r.item(QStringLiteral("action")) == QLatin1String("start") &&
               r.item(QStringLiteral("code")) == QLatin1String("GotoPreset");
    }));
}

// Whether a client that ends its side this way is still there to read.
bool stillReads(EndingTlsClient::End end)
{
    return end == EndingTlsClient::Stay || end == EndingTlsClient::HalfClose ||
           end == EndingTlsClient::CloseNotifyOnly;
}

void addEnds()
{
    QTest::addColumn<int>("end");
    QTest::newRow("the server ends") << int(EndingTlsClient::Stay);
    QTest::newRow("close") << int(EndingTlsClient::Close);
    QTest::newRow("close notify and close") << int(EndingTlsClient::CloseNotifyAndClose);
    QTest::newRow("TCP half-close") << int(EndingTlsClient::HalfClose);
    QTest::newRow("close notify, TCP left open") << int(EndingTlsClient::CloseNotifyOnly);
}

// A web server that answers every relay connection without end and never
// reads more than a byte of it, so that it never learns of the relay's end.
class EndlessAnswer : public QTcpServer {
    Q_OBJECT

public:
    EndlessAnswer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *side = nextPendingConnection();
            side->setReadBufferSize(1);
            connect(side, &QTcpSocket::bytesWritten, side, [side] { feed(side); });
            feed(side);
        });
    }

private:
    static void feed(QTcpSocket *side)
    {
        while (side->bytesToWrite() < kBacklogBytes)
            side->write(QByteArray(kPieceBytes, 'e'));
    }

    static constexpr int kPieceBytes = 65536;
    static constexpr qint64 kBacklogBytes = 1 << 20;
};

// A web server that answers the first request with part of its body, then
// ends the connection: with TCP's close, or a reset, as a cut answer would.
class CuttingAnswer : public QTcpServer {
    Q_OBJECT

public:
    static constexpr int kPartBytes = 50000;

    explicit CuttingAnswer(bool reset)
    {
        connect(this, &QTcpServer::newConnection, this, [this, reset] {
            QTcpSocket *side = nextPendingConnection();
            connect(side, &QTcpSocket::readyRead, side, [side, reset] {
                side->readAll();
                if (side->property("answered").toBool())
                    return;
                side->setProperty("answered", true);
                side->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                            QByteArray(kPartBytes, 'c'));
                connect(side, &QTcpSocket::bytesWritten, side, [side, reset] {
                    if (side->bytesToWrite() > 0)
                        return;
                    if (reset) {
                        const linger now{1, 0};
                        ::setsockopt(int(side->socketDescriptor()), SOL_SOCKET, SO_LINGER, &now,
                                     sizeof now);
                        side->abort();
                    } else {
                        side->disconnectFromHost();
                    }
                });
            });
        });
    }
};

// A web server that answers a request a while after it came, and closes,
// also when the relay has ended its side meanwhile (QTcpSocket would close
// at once on that end).
class LateAnswer : public DescriptorListener {
    Q_OBJECT

public:
    static constexpr int kDelayMs = 500;

    LateAnswer()
    {
        connect(this, &DescriptorListener::accepted, this, [this](qintptr descriptor) {
            auto *side = new HalfCloseSocket(descriptor, 65536, this);
            connect(side, &HalfCloseSocket::readyRead, side, [side] {
                side->readAll();
                QTimer::singleShot(kDelayMs, side, [side] {
                    side->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
                    side->disconnectFromHost();
                });
            });
        });
    }
};

QByteArray logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_WebHttpsEnds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebFixture::setUpSuite();
        QSettings().setValue(QStringLiteral("web/https"), true);
        StreamLog::init(false);
    }

    void init()
    {
        camera = std::make_unique<FakePtzCamera>(FakePtzCamera::Dahua);
        QVERIFY(camera->listen());
        stand = std::make_unique<WebFixture::Stand>();
        // The PTZ probe is cached per channel.
        const DeviceInfo d = camera->device(QStringLiteral("cam%1").arg(++serial));
        stand->store.devices = {d};
        cam = d.id + QStringLiteral("/1");
        stand->addUser(kAdmin, QStringLiteral("admin"), kPassword);
        QVERIFY(stand->start());
        const Reply login = RawHttps::post(
            stand->port(), "/api/login",
            QJsonObject{{QStringLiteral("user"), kAdmin}, {QStringLiteral("password"), kPassword}});
        QCOMPARE(login.status, 200);
        cookie = RawHttp::sessionCookie(login);
    }

    void cleanup()
    {
        stand.reset();
        camera.reset();
    }

    // A PTZ goto sent on a new connection, followed at once by the client's
    // end of each kind: every one of them reaches the camera. A client still
    // there reads its 200, then the server's close notify, then TCP's end.
    void lastRequestCarriedOut_data() { addEnds(); }
    void lastRequestCarriedOut()
    {
        QFETCH(int, end);
        const auto ending = EndingTlsClient::End(end);
        const Reply info =
            RawHttps::get(stand->port(), "/api/ptz/info?cam=" + cam.toLatin1(), cookie);
        QVERIFY(info.json().value(QStringLiteral("ok")).toBool());
        const QByteArray request = RawHttp::request(
            "POST", "/api/ptz/goto",
            QJsonDocument(QJsonObject{{QStringLiteral("cam"), cam}, {QStringLiteral("token"), "1"}})
                .toJson(QJsonDocument::Compact),
            "Cookie: " + cookie + "\r\n");
        int answered = 0;
        int notified = 0; // answers ended by the server's close notify, then TCP's end
        for (int i = 0; i < kTries; ++i) {
            EndingTlsClient client(stand->port(), request, ending);
            client.start();
            QVERIFY(waitUntil([&] { return client.isFinished(); }));
            QVERIFY(client.sent);
            if (RawHttp::parse(client.received, client.serverClosed).status == 200)
                ++answered;
            if (client.closeNotify && client.serverClosed)
                ++notified;
        }
        waitUntil([&] { return gotos(*camera) >= kTries; });
        const int carriedOut = gotos(*camera);
        qInfo("%d of %d last requests over HTTPS carried out, %d answered, %d closed with a "
              "close notify",
              carriedOut, kTries, answered, notified);
        QCOMPARE(carriedOut, kTries);
        if (stillReads(ending)) {
            QCOMPARE(answered, kTries);
            QCOMPARE(notified, kTries);
        }
    }

    // openssl's own client reads the answer to the end and finds the
    // server's close notify before TCP's end.
    void opensslSeesTheCloseNotify()
    {
        const RawHttps::Run client = RawHttps::tool(
            QStringLiteral("openssl"),
            {QStringLiteral("s_client"), QStringLiteral("-quiet"), QStringLiteral("-connect"),
             QStringLiteral("127.0.0.1:%1").arg(stand->port())},
            RawHttp::request("GET", "/api/state", QByteArray(), "Cookie: " + cookie + "\r\n"));
        QVERIFY2(client.finished, client.out.constData());
        QVERIFY2(client.out.contains("HTTP/1.1 200 OK"), client.out.constData());
        QVERIFY2(!client.out.contains("unexpected eof"), client.out.constData());
    }

    // A server that stops ends the connections it relays with the close
    // notify too.
    void stopEndsWithTheCloseNotify()
    {
        const auto *tls = stand->server->findChild<TlsServer *>();
        QVERIFY(tls);
        QVERIFY(waitUntil([&] { return tls->peers.isEmpty(); })); // the login's relay is gone
        EndingTlsClient client(stand->port(), "GET /api/state HTTP/1.1\r\n", EndingTlsClient::Stay);
        client.start();
        QVERIFY(waitUntil([&] { return !tls->peers.isEmpty(); }));
        stand->server->stop();
        QVERIFY(waitUntil([&] { return client.isFinished(); }));
        QVERIFY(client.received.isEmpty());
        QVERIFY(client.closeNotify);
        QVERIFY(client.serverClosed);
    }

    // A stream's WebSocket client that sends a ping or a close and then
    // ends its sending side still gets the pong or the close the server
    // wrote, then the server's close notify.
    void webSocketAnsweredAfterHalfClose_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("end");
        const QByteArray ping = WsFrames::client(0x89, "last");
        const QByteArray pong = WebSocket::wsFrame(WebSocket::Pong, "last");
        const QByteArray close = WsFrames::client(0x88, WsFrames::code(1000));
        const QByteArray closed = WsFrames::serverClose(1000);
        QTest::newRow("ping, TCP half-close") << ping << pong << int(EndingTlsClient::HalfClose);
        QTest::newRow("ping, close notify")
            << ping << pong << int(EndingTlsClient::CloseNotifyOnly);
        QTest::newRow("close, TCP half-close")
            << close << closed << int(EndingTlsClient::HalfClose);
        QTest::newRow("close, close notify")
            << close << closed << int(EndingTlsClient::CloseNotifyOnly);
    }
    void webSocketAnsweredAfterHalfClose()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, answer);
        QFETCH(int, end);
        EndingTlsClient client(
            stand->port(),
            RawHttp::webSocketRequest("/api/ws/live?cam=" + stand->deadCamera(), cookie),
            EndingTlsClient::End(end), frame);
        client.start();
        QVERIFY(waitUntil([&] { return client.isFinished(); }));
        QVERIFY2(client.received.startsWith("HTTP/1.1 101 "), client.received.constData());
        const QByteArray frames = client.received.mid(client.received.indexOf("\r\n\r\n") + 4);
        QVERIFY2(frames.contains(answer), frames.toHex().constData());
        QVERIFY(client.closeNotify);
        QVERIFY(client.serverClosed);
    }

    // A client that stops reading and then goes, while the web server
    // sends on and never closes: its relay drops the rest and ends at the
    // drain deadline, and the log says so.
    void goneClientsRelayEndsAtTheDrainDeadline_data()
    {
        QTest::addColumn<bool>("closeNotify");
        QTest::newRow("close") << false;
        QTest::newRow("close notify and close") << true;
    }
    void goneClientsRelayEndsAtTheDrainDeadline()
    {
        QFETCH(bool, closeNotify);
        constexpr int kShortDrainMs = 300;
        const int logBefore = logText().size();
        EndlessAnswer inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        TlsServer tls;
        tls.drainTimeoutMs = kShortDrainMs;
        tls.clientQueueMaxBytes = 65536;
        QVERIFY(tls.start(0, inner.serverPort(), nullptr));
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.setReadBufferSize(4096);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                      tls.findChild<QTcpServer *>()->serverPort());
        QVERIFY(waitUntil([&] { return client.isEncrypted(); }));
        client.write("GET / HTTP/1.1\r\n\r\n");
        QVERIFY(waitUntil([&] { return stalledRelays(tls) == 1; }));
        if (closeNotify)
            client.disconnectFromHost();
        else
            client.abort();
        QVERIFY(waitUntil([&] { return tls.findChildren<TlsConn *>().isEmpty(); }));
        const QByteArray logged = logText().mid(logBefore);
        QVERIFY2(logged.contains(
                     QStringLiteral("за %1 мс не закончил ответ").arg(kShortDrainMs).toUtf8()),
                 logged.constData());
    }

    // The web server's side of a relay ends in the middle of an answer: what
    // came before reaches the client, and the client's end has TLS's close
    // notify only when the web server closed, never after a reset, so that
    // a cut answer cannot pass for a whole one.
    void cutAnswerEndsWithoutCloseNotify_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("the web server closes") << false;
        QTest::newRow("the web server resets") << true;
    }
    void cutAnswerEndsWithoutCloseNotify()
    {
        QFETCH(bool, reset);
        CuttingAnswer inner(reset);
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        TlsServer tls;
        QVERIFY(tls.start(0, inner.serverPort(), nullptr));
        EndingTlsClient client(tls.findChild<QTcpServer *>()->serverPort(),
                               "GET / HTTP/1.1\r\n\r\n", EndingTlsClient::Stay);
        client.start();
        QVERIFY(waitUntil([&] { return client.isFinished(); }));
        QVERIFY(client.received.endsWith(QByteArray(CuttingAnswer::kPartBytes, 'c')));
        QCOMPARE(client.closeNotify, !reset);
        QVERIFY(client.serverClosed);
        QVERIFY(waitUntil([&] { return tls.findChildren<TlsConn *>().isEmpty(); }));
    }

    // A client that goes before its answer comes: once the web server has
    // answered and closed, the relay ends at once, long before the drain
    // deadline, and the log does not call the web server late.
    void goneClientsRelayEndsWithTheAnswer()
    {
        constexpr int kLongDrainMs = 60000;
        constexpr int kSoonMs = 15000;
        const int logBefore = logText().size();
        LateAnswer inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        TlsServer tls;
        tls.drainTimeoutMs = kLongDrainMs;
        QVERIFY(tls.start(0, inner.serverPort(), nullptr));
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                      tls.findChild<QTcpServer *>()->serverPort());
        QVERIFY(waitUntil([&] { return client.isEncrypted(); }));
        client.write("GET / HTTP/1.1\r\n\r\n");
        QVERIFY(waitUntil([&] { return client.bytesToWrite() == 0 && !tls.peers.isEmpty(); }));
        // Gone at once: a reset, not an end of input.
        const linger reset{1, 0};
        ::setsockopt(int(client.socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        client.abort();
        QElapsedTimer gone;
        gone.start();
        QVERIFY(waitUntil([&] { return tls.findChildren<TlsConn *>().isEmpty(); }, kSoonMs));
        qInfo("the relay ended %lld ms after its client", gone.elapsed());
        QVERIFY(!logText().mid(logBefore).contains("не закончил ответ"));
    }

    // A relay's inner connection whose local port the system gave out again
    // to a newer relay before the older one went: the older one's end leaves
    // the newer one's entry, by which its requests are let in.
    void newerRelaysEntryKept()
    {
        QTcpServer inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        // The web server's side closes at the relay's end.
        connect(&inner, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *side = inner.nextPendingConnection();
            connect(side, &QTcpSocket::disconnected, side, &QObject::deleteLater);
        });
        TlsServer tls;
        QVERIFY(tls.start(0, inner.serverPort(), nullptr));
        const quint16 port = tls.findChild<QTcpServer *>()->serverPort();
        QSslSocket older;
        older.setPeerVerifyMode(QSslSocket::VerifyNone);
        QVERIFY(older.bind(kLoopback2, 0));
        older.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        QVERIFY(waitUntil([&] { return tls.peers.size() == 1; }));
        const quint16 olderPort = tls.peers.begin().key();
        QSslSocket newer;
        newer.setPeerVerifyMode(QSslSocket::VerifyNone);
        QVERIFY(newer.bind(kLoopback3, 0));
        newer.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        QVERIFY(waitUntil([&] { return tls.peers.size() == 2; }));
        const QList<quint16> ports = tls.peers.keys();
        const quint16 newerPort = ports.at(ports.at(0) == olderPort ? 1 : 0);
        // The port's new owner, as the newer relay's connection would
        // have made it.
        const auto newerEntry = tls.peers.value(newerPort);
        tls.peers.insert(olderPort, newerEntry);

        older.disconnectFromHost();
        QVERIFY(waitUntil([&] { return tls.findChildren<TlsConn *>().size() == 1; }));
        QVERIFY(tls.peers.contains(olderPort));
        QVERIFY(tls.peers.contains(newerPort));
        newer.disconnectFromHost();
        QVERIFY(waitUntil([&] { return tls.findChildren<TlsConn *>().isEmpty(); }));
        QVERIFY(!tls.peers.contains(newerPort));
    }

private:
    std::unique_ptr<FakePtzCamera> camera;
    std::unique_ptr<WebFixture::Stand> stand;
    QString cam;
    QByteArray cookie;
    int serial = 0;
};

QTEST_GUILESS_MAIN(tst_WebHttpsEnds)
#include "tst_WebHttpsEnds.moc"
