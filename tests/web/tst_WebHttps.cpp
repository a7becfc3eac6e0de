// The HTTPS front end over loopback: openssl, curl and Qt's TLS client as
// peers, plain clients for the redirect and the inner listener.

#include "core/StreamLog.h"
#include "web/HalfCloseSocket.h"
#include "web/RawHttps.h"
#include "web/TlsConn.h"
#include "web/TlsServer.h"
#include "web/WebFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using RawHttp::Reply;
using RawHttp::waitUntil;

namespace {

const QString kAdmin = QStringLiteral("admin");
const QString kPassword = QStringLiteral("secret");
const QHostAddress kLoopback2(QStringLiteral("127.0.0.2"));
const QHostAddress kLoopback3(QStringLiteral("127.0.0.3"));

QJsonObject credentials(const QString &password)
{
    return QJsonObject{{QStringLiteral("user"), kAdmin}, {QStringLiteral("password"), password}};
}

// A loopback proxy that hands the client's bytes to the server one at a time,
// each in an event loop turn of its own, and the server's bytes back whole.
class DribbleProxy : public QTcpServer {
    Q_OBJECT

public:
    explicit DribbleProxy(quint16 target) : target(target)
    {
        connect(this, &QTcpServer::newConnection, this, &DribbleProxy::accept);
        connect(&tick, &QTimer::timeout, this, &DribbleProxy::step);
        tick.setInterval(0);
    }

    int forwarded = 0;

private:
    void accept()
    {
        in = nextPendingConnection();
        out = new QTcpSocket(this);
        connect(in, &QTcpSocket::readyRead, this, [this] {
            queue += in->readAll();
            tick.start();
        });
        connect(out, &QTcpSocket::readyRead, this, [this] { in->write(out->readAll()); });
        connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        connect(out, &QTcpSocket::connected, &tick, qOverload<>(&QTimer::start));
        out->connectToHost(QHostAddress::LocalHost, target);
    }

    void step()
    {
        if (out->state() != QAbstractSocket::ConnectedState || queue.isEmpty()) {
            tick.stop();
            return;
        }
        out->write(queue.left(1));
        out->flush();
        queue.remove(0, 1);
        ++forwarded;
    }

    quint16 target;
    QTcpSocket *in = nullptr;
    QTcpSocket *out = nullptr;
    QByteArray queue;
    QTimer tick;
};

// A loopback port whose listener accepts nothing and whose queue is full:
// a connection to it stays in its connecting for as long as the system
// retries.
class HungListener {
public:
    HungListener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(fd, 0) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return;
        port = ntohs(address.sin_port);
        // A backlog of none still queues one connection.
        filler.connectToHost(QHostAddress::LocalHost, port);
        full = filler.waitForConnected(RawHttp::kWaitMs);
    }
    ~HungListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    HungListener(const HungListener &) = delete;
    HungListener &operator=(const HungListener &) = delete;

    quint16 port = 0;
    bool full = false;

private:
    int fd = -1;
    QTcpSocket filler;
};

// While it lives, the process may open no more file descriptors: the next
// one asked for is refused.
class NoMoreDescriptors {
public:
    NoMoreDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = rlim_t(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    NoMoreDescriptors(const NoMoreDescriptors &) = delete;
    NoMoreDescriptors &operator=(const NoMoreDescriptors &) = delete;

private:
    rlimit saved{};
};

QByteArray logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_WebHttps : public QObject {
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
        stand = std::make_unique<WebFixture::Stand>();
        stand->addUser(kAdmin, QStringLiteral("admin"), kPassword);
        QVERIFY(stand->start());
    }

    void cleanup() { stand.reset(); }

    // What openssl sees is the stored certificate with our subject, the
    // loopback address among its names and the fingerprint the settings
    // page shows.
    void opensslSeesTheCertificate()
    {
        const RawHttps::Run client = RawHttps::tool(
            QStringLiteral("openssl"), {QStringLiteral("s_client"), QStringLiteral("-connect"),
                                        QStringLiteral("127.0.0.1:%1").arg(stand->port())});
        QVERIFY2(client.finished, client.out.constData());
        QVERIFY2(client.out.contains("BEGIN CERTIFICATE"), client.out.constData());
        const RawHttps::Run x509 = RawHttps::tool(
            QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-subject"),
             QStringLiteral("-ext"), QStringLiteral("subjectAltName"),
             QStringLiteral("-fingerprint"), QStringLiteral("-sha256")},
            client.out);
        QCOMPARE(x509.exitCode, 0);
        QVERIFY2(x509.out.contains("subject=CN = ORV.CAM Viewer web"), x509.out.constData());
        QVERIFY2(x509.out.contains("IP Address:127.0.0.1"), x509.out.constData());
        QVERIFY2(x509.out.contains("DNS:localhost"), x509.out.constData());

        const TlsServer::CertInfo info = TlsServer::certificate();
        QVERIFY(info.ok);
        QVERIFY2(x509.out.contains("sha256 Fingerprint=" + info.sha256.toLatin1()),
                 x509.out.constData());
        const RawHttps::Run stored = RawHttps::tool(
            QStringLiteral("openssl"),
            {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
             QStringLiteral("-sha256"), QStringLiteral("-in"),
             QDir(qEnvironmentVariable("VISTORA_CONFIG_DIR"))
                 .filePath(QStringLiteral("tls/cert.pem"))});
        QCOMPARE(stored.out.trimmed(), "sha256 Fingerprint=" + info.sha256.toLatin1());
    }

    // TLS 1.1 is refused with the protocol version alert; 1.2 and 1.3 pass.
    void protocolVersions_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.1") << QStringList{QStringLiteral("-tls1_1"),
                                                QStringLiteral("-cipher"),
                                                QStringLiteral("DEFAULT:@SECLEVEL=0")}
                                 << false;
        QTest::newRow("TLS 1.2") << QStringList{QStringLiteral("-tls1_2")} << true;
        QTest::newRow("TLS 1.3") << QStringList{QStringLiteral("-tls1_3")} << true;
    }

    void protocolVersions()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, accepted);
        const RawHttps::Run client =
            RawHttps::tool(QStringLiteral("openssl"),
                           QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                                       QStringLiteral("127.0.0.1:%1").arg(stand->port())} +
                               options);
        QVERIFY(client.finished);
        if (accepted) {
            QVERIFY2(client.out.contains("BEGIN CERTIFICATE"), client.out.constData());
        } else {
            QVERIFY2(client.out.contains("alert protocol version"), client.out.constData());
            QVERIFY(!client.out.contains("BEGIN CERTIFICATE"));
        }
    }

    // Through curl: the login's cookie is Secure, and the session works over
    // the relay.
    void loginOverHttps()
    {
        const RawHttps::Run login = RawHttps::tool(
            QStringLiteral("curl"),
            {QStringLiteral("-k"), QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("-H"),
             QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"),
             QString::fromUtf8(
                 QJsonDocument(credentials(kPassword)).toJson(QJsonDocument::Compact)),
             QStringLiteral("https://127.0.0.1:%1/api/login").arg(stand->port())});
        QCOMPARE(login.exitCode, 0);
        const Reply reply = RawHttp::parse(login.out, true);
        QCOMPARE(reply.status, 200);
        QVERIFY2(reply.header("Set-Cookie").endsWith("; Secure"), reply.head.constData());

        const Reply state =
            RawHttps::get(stand->port(), "/api/state", RawHttp::sessionCookie(reply));
        QCOMPARE(state.status, 200);
        QVERIFY(state.closed);
        QCOMPARE(state.json().value(QStringLiteral("user")).toString(), kAdmin);
    }

    // Plain HTTP on the public port: one 301 to https, then the close. The
    // Host is kept only when it names this server (on its port, or with
    // none), and the path only when it is clean; anything else falls back to
    // the address the request came in on and "/". PORT is the public port.
    void redirect_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QByteArray>("location"); // LOCAL: the address and port

        const QByteArray get = "GET /index.html HTTP/1.1\r\n";
        QTest::newRow("own address with the port")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: 127.0.0.1:PORT\r\n\r\n"}
            << QByteArray("https://127.0.0.1:PORT/index.html");
        QTest::newRow("own address without a port")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: 127.0.0.1\r\n\r\n"}
            << QByteArray("https://127.0.0.1:PORT/index.html");
        QTest::newRow("another loopback address")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: 127.0.0.2:PORT\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("another computer's address")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: 192.0.2.5:PORT\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("own address on another port")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: 127.0.0.1:1\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("localhost, query kept")
            << "127.0.0.1"
            << QList<QByteArray>{"GET /a/b?c=1&d=%20 HTTP/1.1\r\nhOsT:  LocalHost:PORT \r\n\r\n"}
            << QByteArray("https://LocalHost:PORT/a/b?c=1&d=%20");
        const QString machine = QSysInfo::machineHostName();
        if (QRegularExpression(QStringLiteral("^[A-Za-z0-9.-]+$")).match(machine).hasMatch())
            QTest::newRow("the computer's name")
                << "127.0.0.1"
                << QList<QByteArray>{get + "Host: " + machine.toLatin1() + "\r\n\r\n"}
                << "https://" + machine.toLatin1() + ":PORT/index.html";
        QTest::newRow("another name")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: camera-1.example:PORT\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("bracketed IPv6 host")
            << "::1" << QList<QByteArray>{get + "Host: [::1]:PORT\r\n\r\n"}
            << QByteArray("https://[::1]:PORT/index.html");
        QTest::newRow("another computer's IPv6 address")
            << "::1" << QList<QByteArray>{get + "Host: [2001:db8::1]:PORT\r\n\r\n"}
            << QByteArray("https://[::1]:PORT/index.html");
        QTest::newRow("last host wins")
            << "127.0.0.1"
            << QList<QByteArray>{get + "Host: a.example\r\nHost: localhost:PORT\r\n\r\n"}
            << QByteArray("https://localhost:PORT/index.html");
        QTest::newRow("last host wins, and is another")
            << "127.0.0.1"
            << QList<QByteArray>{get + "Host: localhost:PORT\r\nHost: a.example\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("no host") << "127.0.0.1" << QList<QByteArray>{get + "\r\n"}
                                 << QByteArray("https://LOCAL/index.html");
        QTest::newRow("no host over IPv6") << "::1" << QList<QByteArray>{get + "\r\n"}
                                           << QByteArray("https://[::1]:PORT/index.html");
        QTest::newRow("one word") << "127.0.0.1"
                                  << QList<QByteArray>{"GET\r\nHost: localhost\r\n\r\n"}
                                  << QByteArray("https://localhost:PORT/");
        QTest::newRow("absolute form")
            << "127.0.0.1"
            << QList<QByteArray>{"GET http://h/x HTTP/1.1\r\nHost: localhost\r\n\r\n"}
            << QByteArray("https://localhost:PORT/");
        QTest::newRow("split") << "127.0.0.1"
                               << QList<QByteArray>{"GET /split HT", "TP/1.1\r\nHost: local",
                                                    "host\r\n", "\r\n"}
                               << QByteArray("https://localhost:PORT/split");
        QTest::newRow("8192 bytes without an end")
            << "127.0.0.1" << QList<QByteArray>{"GET /big HTTP/1.1\r\nX: " + QByteArray(8200, 'a')}
            << QByteArray("https://LOCAL/big");
        // Hostile rows: nothing of the client's text reaches the headers.
        QTest::newRow("CR in host")
            << "127.0.0.1"
            << QList<QByteArray>{get + "Host: localhost\rSet-Cookie: orv_session=x\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("user info in host")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: me@localhost\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("bare IPv6 host")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: ::1\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("port out of range")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: localhost:70000\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("host with a path")
            << "127.0.0.1" << QList<QByteArray>{get + "Host: localhost/x\r\n\r\n"}
            << QByteArray("https://LOCAL/index.html");
        QTest::newRow("CR in path")
            << "127.0.0.1"
            << QList<QByteArray>{"GET /a\rLocation:x HTTP/1.1\r\nHost: localhost\r\n\r\n"}
            << QByteArray("https://localhost:PORT/");
        QTest::newRow("tab in path")
            << "127.0.0.1" << QList<QByteArray>{"GET /a\tb HTTP/1.1\r\nHost: localhost\r\n\r\n"}
            << QByteArray("https://localhost:PORT/");
    }

    void redirect()
    {
        QFETCH(QString, to);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QByteArray, location);
        const QByteArray port = QByteArray::number(stand->port());
        location.replace("LOCAL", "127.0.0.1:" + port).replace("PORT", port);
        for (QByteArray &piece : pieces)
            piece.replace("PORT", port);

        const Reply r = RawHttps::plain(QHostAddress(to), stand->port(), pieces);
        QVERIFY(r.closed);
        QCOMPARE(r.status, 301);
        QCOMPARE(r.header("Location"), location);
        QCOMPARE(r.head.count("\r\n"), 3);
        QCOMPARE(r.header("Content-Length"), QByteArray("0"));
        QCOMPARE(r.header("Connection"), QByteArray("close"));
        QVERIFY(r.body.isEmpty());
    }

    // With a certificate of the user's own, the Host may be any name or
    // address it is for, a "*." name one label deep.
    void redirectToTheCertificatesNames_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<bool>("kept");
        QTest::newRow("its name") << QByteArray("cams.example.test:PORT") << true;
        QTest::newRow("its name in capitals") << QByteArray("CAMS.Example.TEST") << true;
        QTest::newRow("its address") << QByteArray("192.0.2.7:PORT") << true;
        QTest::newRow("under its wildcard") << QByteArray("a.wild.example.test") << true;
        QTest::newRow("two labels under its wildcard")
            << QByteArray("b.a.wild.example.test") << false;
        QTest::newRow("its wildcard's own domain") << QByteArray("wild.example.test") << false;
        QTest::newRow("another name") << QByteArray("other.example.test") << false;
        QTest::newRow("its name on another port") << QByteArray("cams.example.test:1") << false;
    }
    void redirectToTheCertificatesNames()
    {
        QFETCH(QByteArray, host);
        QFETCH(bool, kept);
        QVERIFY2(namedPfx.isValid(), "no folder for the certificate");
        const QString pfx = namedPfx.filePath(QStringLiteral("names.pfx"));
        if (!QFile::exists(pfx)) {
            const QString key = namedPfx.filePath(QStringLiteral("names.key"));
            const QString cert = namedPfx.filePath(QStringLiteral("names.crt"));
            const RawHttps::Run made = RawHttps::tool(
                QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                 "-subj", "/CN=cams", "-days", "30", "-addext",
                 "subjectAltName=DNS:cams.example.test,DNS:*.wild.example.test,IP:192.0.2.7"});
            QVERIFY2(made.exitCode == 0, made.out.constData());
            const RawHttps::Run packed = RawHttps::tool(QStringLiteral("openssl"),
                                                        {"pkcs12", "-export", "-passout", "pass:pw",
                                                         "-in", cert, "-inkey", key, "-out", pfx});
            QVERIFY2(packed.exitCode == 0, packed.out.constData());
        }
        TlsServer::saveHttpsSettings(true, pfx, QStringLiteral("pw"));
        const auto ownCertificate =
            qScopeGuard([] { TlsServer::saveHttpsSettings(true, QString(), QString()); });
        stand->server->stop();
        QVERIFY(stand->start());
        QCOMPARE(TlsServer::certificate().name, QStringLiteral("cams"));

        const QByteArray port = QByteArray::number(stand->port());
        const Reply r = RawHttps::plain(
            QHostAddress::LocalHost, stand->port(),
            {"GET /x HTTP/1.1\r\nHost: " + QByteArray(host).replace("PORT", port) + "\r\n\r\n"});
        QCOMPARE(r.status, 301);
        const QByteArray name = host.contains(':') ? host.left(host.indexOf(':')) : host;
        QCOMPARE(r.header("Location"),
                 "https://" + (kept ? name : QByteArray("127.0.0.1")) + ':' + port + "/x");
    }

    // A ClientHello that arrives a byte at a time still completes the
    // handshake, and the request behind it is answered.
    void clientHelloByteByByte()
    {
        DribbleProxy proxy(stand->port());
        QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
        const Reply r = RawHttps::get(proxy.serverPort(), "/api/state");
        QCOMPARE(r.status, 401);
        QVERIFY(proxy.forwarded > 200);
    }

    // Login throttling goes by the real client's address, not by the
    // relay's 127.0.0.1.
    void throttledByRealAddress()
    {
        for (int i = 0; i < 5; ++i)
            QCOMPARE(RawHttps::post(stand->port(), "/api/login", credentials(QStringLiteral("bad")),
                                    kLoopback2)
                         .status,
                     401);
        QCOMPARE(
            RawHttps::post(stand->port(), "/api/login", credentials(kPassword), kLoopback2).status,
            429);
        QCOMPARE(
            RawHttps::post(stand->port(), "/api/login", credentials(kPassword), kLoopback3).status,
            200);
    }

    // Behind HTTPS the inner listener answers nobody but the relay.
    void directInnerConnectionClosed()
    {
        auto *inner = stand->server->findChild<QTcpServer *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(inner);
        QVERIFY(inner->serverPort() != stand->port());
        const Reply r = RawHttp::get(inner->serverPort(), "/api/state");
        QVERIFY(r.closed);
        QVERIFY(r.raw.isEmpty());
        QCOMPARE(RawHttps::get(stand->port(), "/api/state").status, 401);
    }

    // A connection that neither finishes its handshake nor sends a full
    // plain request is cut off at the deadline, unanswered.
    void idleConnectionsCutOff_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("half a TLS record") << QByteArray("\x16\x03\x01\x02\x00\x01", 6);
        QTest::newRow("half a plain request") << QByteArray("GET / HTTP/1.1\r\n");
    }

    void idleConnectionsCutOff()
    {
        QFETCH(QByteArray, sent);
        WebLimits limits;
        limits.requestTimeoutMs = 300;
        stand->reset(limits);
        QVERIFY(stand->start());

        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, stand->port());
        QVERIFY(waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));
        idle.write(sent);
        QVERIFY(waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(idle.readAll().isEmpty());
    }

    // Stopping with relayed, handshaking and plain connections open ends all
    // of them and forgets every peer.
    void stopWithOpenConnections()
    {
        QTcpServer inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        TlsServer tls;
        QString error;
        QVERIFY2(tls.start(0, inner.serverPort(), &error), qPrintable(error));
        auto *listener = tls.findChild<QTcpServer *>();
        QVERIFY(listener);
        const quint16 port = listener->serverPort();

        std::vector<std::unique_ptr<QSslSocket>> relayed;
        for (const QHostAddress &from : {kLoopback2, kLoopback3}) {
            auto socket = std::make_unique<QSslSocket>();
            socket->setPeerVerifyMode(QSslSocket::VerifyNone);
            QVERIFY(socket->bind(from, 0));
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            relayed.push_back(std::move(socket));
        }
        QVERIFY(waitUntil([&] { return tls.peers.size() == 2; }));
        QSet<QString> addresses;
        for (const TlsServer::Relayed &entry : qAsConst(tls.peers))
            addresses.insert(entry.peer);
        QCOMPARE(addresses,
                 (QSet<QString>{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}));
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(waitUntil([&] { return plain.state() == QAbstractSocket::ConnectedState; }));
        plain.write("GET / HT");

        tls.stop();
        QVERIFY(tls.peers.isEmpty());
        QVERIFY(!tls.findChild<QTcpServer *>());
        QVERIFY(waitUntil([&] {
            return plain.state() == QAbstractSocket::UnconnectedState &&
                   relayed[0]->state() == QAbstractSocket::UnconnectedState &&
                   relayed[1]->state() == QAbstractSocket::UnconnectedState;
        }));
    }

    // A close notify or a renegotiation from the client ends the relay to
    // the web server too.
    void clientEndsBothSides_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        // Its input's end makes openssl send a close notify; for the
        // renegotiation the input stays open, so only the server can end it.
        QTest::newRow("close notify") << QStringList() << QByteArray();
        QTest::newRow("renegotiation")
            << QStringList{QStringLiteral("-tls1_2")} << QByteArray("R\n");
    }

    void clientEndsBothSides()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QTcpServer inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        TlsServer tls;
        QVERIFY(tls.start(0, inner.serverPort(), nullptr));
        const quint16 port = tls.findChild<QTcpServer *>()->serverPort();

        const RawHttps::Run client =
            RawHttps::tool(QStringLiteral("openssl"),
                           QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                                       QStringLiteral("127.0.0.1:%1").arg(port)} +
                               options,
                           input, input.isEmpty());
        QVERIFY2(client.finished, client.out.constData());
        QVERIFY(waitUntil([&] { return inner.hasPendingConnections(); }));
        QTcpSocket *relay = inner.nextPendingConnection();
        QVERIFY(waitUntil([&] { return relay->state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(waitUntil([&] { return tls.peers.isEmpty(); }));
    }

    // A client that goes before its TLS is up, or a plain one before its
    // request is whole, by a close or a reset, leaves nothing behind and
    // opens no relay.
    void clientGoneBeforeTls_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("reset");
        const QByteArray halfHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
        QTest::newRow("nothing") << QByteArray() << false;
        QTest::newRow("half a record header") << halfHello.left(3) << false;
        QTest::newRow("half a client hello") << halfHello << false;
        QTest::newRow("half a client hello, reset") << halfHello << true;
        QTest::newRow("half a plain request") << QByteArray("GET / HT") << false;
    }
    void clientGoneBeforeTls()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, reset);
        QTcpServer inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        TlsServer tls;
        QVERIFY(tls.start(0, inner.serverPort(), nullptr));
        QTcpServer *listener = tls.findChild<QTcpServer *>();

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener->serverPort());
        QVERIFY(client.waitForConnected(RawHttp::kWaitMs));
        client.write(sent);
        QVERIFY(waitUntil([&] {
            return client.bytesToWrite() == 0 && !tls.findChildren<TlsConn *>().isEmpty();
        }));
        if (reset)
            client.abort();
        else
            client.disconnectFromHost();
        QVERIFY(waitUntil([&] {
            return listener->findChildren<HalfCloseSocket *>(QString(), Qt::FindDirectChildrenOnly)
                .isEmpty();
        }));
        QVERIFY(!inner.hasPendingConnections());
    }

    // What a client sent before its close waits for an inner side that
    // never takes it (here its connection never completes) only until the
    // drain deadline: then both sides are cut and the log says so.
    void drainCutAtItsDeadline()
    {
        constexpr int kShortDrainMs = 200;
        const QByteArray payload(65536, 'p');
        const int logBefore = logText().size();
        HungListener hung;
        QVERIFY(hung.full);
        TlsServer tls;
        tls.drainTimeoutMs = kShortDrainMs;
        QVERIFY(tls.start(0, hung.port, nullptr));
        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                      tls.findChild<QTcpServer *>()->serverPort());
        QVERIFY(waitUntil([&] { return client.isEncrypted(); }));
        client.write(payload);
        QVERIFY(waitUntil([&] {
            const QList<TlsConn *> conns = tls.findChildren<TlsConn *>();
            return conns.size() == 1 && conns.first()->heldFromClient() == payload.size();
        }));
        client.disconnectFromHost();
        QVERIFY(waitUntil([&] { return tls.findChildren<TlsConn *>().isEmpty(); }));
        const QByteArray logged = logText().mid(logBefore);
        QVERIFY2(logged.contains(QStringLiteral("за %1 мс не принял всё, что тот отправил")
                                     .arg(kShortDrainMs)
                                     .toUtf8()),
                 logged.constData());
    }

    // An answer far larger than the relay's queue reaches a client that
    // does not read for a while, complete, also after the web server has
    // closed; the front end never queues much more than that queue for it
    // (one relayed piece more).
    void largeAnswerToSlowClient()
    {
        constexpr qint64 kAnswer = 40 * 1024 * 1024;
        constexpr qint64 kPieceBytes = 512 * 1024;
        QTcpServer inner;
        QVERIFY(inner.listen(QHostAddress::LocalHost, 0));
        qint64 sent = 0;
        QTcpSocket *web = nullptr;
        const auto feed = [&] {
            while (sent < kAnswer && web->bytesToWrite() < 2 * 1024 * 1024) {
                web->write(QByteArray(1024 * 1024, char('a' + sent / (1024 * 1024) % 26)));
                sent += 1024 * 1024;
            }
            if (sent == kAnswer && web->bytesToWrite() == 0)
                web->disconnectFromHost();
        };
        connect(&inner, &QTcpServer::newConnection, this, [&] {
            web = inner.nextPendingConnection();
            connect(web, &QTcpSocket::bytesWritten, this, feed);
            feed();
        });
        TlsServer tls;
        QVERIFY(tls.start(0, inner.serverPort(), nullptr));
        QTcpServer *listener = tls.findChild<QTcpServer *>();
        const qint64 queueBound = tls.clientQueueMaxBytes + kPieceBytes;

        QSslSocket client;
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.setReadBufferSize(65536);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), listener->serverPort());
        qint64 queued = 0;
        const auto watchQueue = [&] {
            for (HalfCloseSocket *s :
                 listener->findChildren<HalfCloseSocket *>(QString(), Qt::FindDirectChildrenOnly))
                queued = qMax(queued, s->bytesToWrite());
        };
        // Not read until the front end has filled its queue.
        QVERIFY(waitUntil([&] {
            watchQueue();
            return queued > tls.clientQueueMaxBytes;
        }));
        QByteArray received;
        QVERIFY(waitUntil(
            [&] {
                watchQueue();
                received += client.readAll();
                return received.size() >= kAnswer ||
                       (client.state() == QAbstractSocket::UnconnectedState &&
                        client.bytesAvailable() == 0);
            },
            120000));
        QCOMPARE(received.size(), kAnswer);
        QCOMPARE(received.at(kAnswer - 1), char('a' + (kAnswer / (1024 * 1024) - 1) % 26));
        QVERIFY2(queued <= queueBound, QByteArray::number(queued).constData());
        QVERIFY(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    }

    // The public port already taken: the start fails with the listener's
    // reason and the inner listener is not left behind.
    void publicPortTaken()
    {
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::Any, 0));
        WebFixture::Stand other;
        QString error;
        QVERIFY(!other.server->start(taken.serverPort(), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!other.server->isRunning());
        QVERIFY(!other.server->findChild<QTcpServer *>());
    }

    // The inner listener cannot open (no file descriptor is left): the
    // reason names that port, not the public one, and nothing stays running.
    void innerPortFailure()
    {
        WebFixture::Stand other;
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::Any, 0));
        const quint16 publicPort = probe.serverPort();
        probe.close();
        QString error;
        bool started = true;
        {
            const NoMoreDescriptors limit;
            started = other.server->start(publicPort, &error);
        }
        QVERIFY(!started);
        QCOMPARE(error, QStringLiteral("внутренний порт HTTPS на 127.0.0.1: не хватает системных "
                                       "ресурсов"));
        QVERIFY(!other.server->isRunning());
        QVERIFY(!other.server->findChild<QTcpServer *>());
    }

private:
    std::unique_ptr<WebFixture::Stand> stand;
    QTemporaryDir namedPfx; // a certificate for names of its own, made once
};

QTEST_GUILESS_MAIN(tst_WebHttps)
#include "tst_WebHttps.moc"
