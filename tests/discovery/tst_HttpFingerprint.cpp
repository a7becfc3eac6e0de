#include "discovery/HttpFingerprint.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeMjpegCamera.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QUrl>
#include <QtTest>

#include <functional>

namespace {

constexpr int kWaitMs = 60000;

using Setup = std::function<void(FakeHttpServer &)>;

FakeHttpServer::Handler page(int status, const QByteArray &body,
                             const QVector<QPair<QByteArray, QByteArray>> &headers = {})
{
    return [=](const FakeHttpServer::Request &) {
        FakeHttpServer::Response r = FakeHttpServer::text(status, body, "text/html");
        r.headers = headers;
        return r;
    };
}

FakeHttpServer::Handler redirect(const QByteArray &to)
{
    return page(302, QByteArray(), {{"Location", to}});
}

const QString kDahuaPath = QStringLiteral("/cgi-bin/magicBox.cgi");
const QString kIsapiPath = QStringLiteral("/ISAPI/System/deviceInfo");
const QString kMjpegPath = QStringLiteral("/cgi/mjpg/mjpg.cgi");
const QString kMissingPath = QStringLiteral("/zorare-no-such-page.cgi");

} // namespace

Q_DECLARE_METATYPE(Setup)

// The web fingerprint: which answers name which maker, how many requests a
// check costs, and that every check ends with exactly one answer, however
// the server behaves.
class tst_HttpFingerprint : public QObject {
    Q_OBJECT

private slots:
    void identify_data();
    void identify();
    void nothingListening();
    void mjpegStreamIsCutAtItsHeaders();
    void overlappingChecks();
};

void tst_HttpFingerprint::identify_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QStringList>("paths"); // the requests, in order

    const QStringList one{kDahuaPath};
    const QStringList two{kDahuaPath, kIsapiPath};
    const QStringList three{kDahuaPath, kIsapiPath, "/"};
    const QStringList four{kDahuaPath, kIsapiPath, "/", kMjpegPath};
    const QStringList five{kDahuaPath, kIsapiPath, "/", kMjpegPath, kMissingPath};

    QTest::newRow("Dahua type answer") << Setup([](FakeHttpServer &s) {
        s.route("GET", kDahuaPath, page(200, "type=IPC-HFW2431S\r\n"));
    }) << "dahua"
                                       << "IPC-HFW2431S" << one;
    QTest::newRow("Dahua login realm") << Setup([](FakeHttpServer &s) {
        s.route("GET", kDahuaPath,
                page(401, "", {{"WWW-Authenticate", "Digest realm=\"Login to 4L0123\""}}));
    }) << "dahua"
                                       << "" << one;
    QTest::newRow("Hikvision realm at ISAPI") << Setup([](FakeHttpServer &s) {
        const QVector<QPair<QByteArray, QByteArray>> realm{
            {"WWW-Authenticate", "Digest realm=\"DS-2CD2143G0-I\""}};
        s.route("GET", kDahuaPath, page(401, "", realm));
        s.route("GET", kIsapiPath, page(401, "", realm));
    }) << "hikvision"
                                              << "" << two;
    QTest::newRow("Hikvision device info") << Setup([](FakeHttpServer &s) {
        s.route("GET", kIsapiPath,
                page(200, "<?xml version=\"1.0\"?><DeviceInfo xmlns=\"urn:x\">"
                          "<deviceName>Cam</deviceName><model>DS-2CD2043G2-I</model>"
                          "</DeviceInfo>"));
    }) << "hikvision"
                                           << "DS-2CD2043G2-I" << two;
    QTest::newRow("Hikvision model broken over lines") << Setup([](FakeHttpServer &s) {
        s.route("GET", kIsapiPath,
                page(200, "<?xml version=\"1.0\"?><DeviceInfo xmlns=\"urn:x\">"
                          "<model> DS-2CD\r\n2043G2-I </model></DeviceInfo>"));
    }) << "hikvision"
                                                      << "DS-2CD 2043G2-I" << two;
    QTest::newRow("home page: Boa serving NetSurveillance") << Setup([](FakeHttpServer &s) {
        s.route("GET", "/", page(200, "<title>NetSurveillance WEB</title>", {{"Server", "Boa"}}));
    }) << "xiongmai"
                                                            << "" << three;
    QTest::newRow("home page redirected to the Hikvision login")
        << Setup([](FakeHttpServer &s) {
               s.route("GET", "/", redirect("/doc/page/login.asp?_1"));
               s.route("GET", "/doc/page/login.asp", page(200, "<html>login</html>"));
           })
        << "hikvision"
        << "" << (three + QStringList{"/doc/page/login.asp"});
    QTest::newRow("home page: first needle wins") << Setup([](FakeHttpServer &s) {
        s.route("GET", "/", page(200, "Reolink compatible with Dahua"));
    }) << "dahua"
                                                  << "" << three;
    QTest::newRow("TRENDnet model named") << Setup([](FakeHttpServer &s) {
        s.route("GET", "/", page(200, "<title>TV-IP314PI</title>"));
    }) << "trendnet"
                                          << "TV-IP314PI" << three;
    QTest::newRow("TRENDnet without a model")
        << Setup([](FakeHttpServer &s) { s.route("GET", "/", page(200, "made by trendnet")); })
        << "trendnet"
        << "" << three;
    QTest::newRow("three redirects are followed") << Setup([](FakeHttpServer &s) {
        s.route("GET", "/", redirect("/r1"));
        s.route("GET", "/r1", redirect("/r2"));
        s.route("GET", "/r2", redirect("/r3"));
        s.route("GET", "/r3", page(200, "Milesight"));
    }) << "milesight"
                                                  << ""
                                                  << (three + QStringList{"/r1", "/r2", "/r3"});
    QTest::newRow("a fourth redirect is not")
        << Setup([](FakeHttpServer &s) {
               s.route("GET", "/", redirect("/r1"));
               s.route("GET", "/r1", redirect("/r2"));
               s.route("GET", "/r2", redirect("/r3"));
               s.route("GET", "/r3", redirect("/r4"));
               s.route("GET", "/r4", page(200, "Milesight"));
           })
        << ""
        << "" << (three + QStringList{"/r1", "/r2", "/r3", kMjpegPath});
    QTest::newRow("401 to everything") << Setup([](FakeHttpServer &s) {
        s.setAuth(FakeHttpServer::Auth::Basic, "admin", "secret", "device");
    }) << ""
                                       << "" << five;
    QTest::newRow("401 on the MJPEG page, 404 on the missing one") << Setup([](FakeHttpServer &s) {
        s.route("GET", kMjpegPath, page(401, "", {{"WWW-Authenticate", "Basic realm=\"cam\""}}));
    }) << "trendnet"
                                                                   << "" << five;
    QTest::newRow("404 to everything") << Setup([](FakeHttpServer &) {}) << ""
                                       << "" << four;
    QTest::newRow("endless plain home page")
        << Setup([](FakeHttpServer &s) { s.endless("/"); }) << ""
        << "" << four;
}

void tst_HttpFingerprint::identify()
{
    QFETCH(Setup, setup);
    QFETCH(QStringList, paths);
    FakeHttpServer server;
    QVERIFY(server.listen());
    setup(server);

    HttpFingerprint fingerprint;
    QSignalSpy identified(&fingerprint, &HttpFingerprint::identified);
    fingerprint.check(QStringLiteral("127.0.0.1"), server.port());
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 1, kWaitMs);
    QCOMPARE(identified.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
    QTEST(identified.at(0).at(1).toString(), "vendor");
    QTEST(identified.at(0).at(2).toString(), "model");

    QStringList sent;
    for (const FakeHttpServer::Request &r : server.requests()) {
        sent.append(r.path);
        QVERIFY(r.header("Authorization").isEmpty());
    }
    QCOMPARE(sent, paths);
    QTest::qWait(50);
    QCOMPARE(identified.size(), 1);
}

void tst_HttpFingerprint::nothingListening()
{
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close();
    HttpFingerprint fingerprint;
    QSignalSpy identified(&fingerprint, &HttpFingerprint::identified);
    fingerprint.check(QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 1, kWaitMs);
    QCOMPARE(identified.at(0), (QList<QVariant>{"127.0.0.1", QString(), QString()}));
}

void tst_HttpFingerprint::mjpegStreamIsCutAtItsHeaders()
{
    // An endless stream: without the cut the request would run into its
    // deadline and count as no answer.
    FakeMjpegCamera camera;
    QVERIFY(camera.listen());
    QVERIFY(camera.listenLive());
    QVERIFY(camera.liveMjpeg(kMjpegPath, 10, 64, 48));
    const int port = QUrl(camera.liveUrl(QStringLiteral("/"))).port();

    HttpFingerprint fingerprint;
    QSignalSpy identified(&fingerprint, &HttpFingerprint::identified);
    fingerprint.check(QStringLiteral("127.0.0.1"), port);
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 1, kWaitMs);
    QCOMPARE(identified.at(0), (QList<QVariant>{"127.0.0.1", "trendnet", QString()}));
    QCOMPARE(camera.liveConnections(kMjpegPath), 1);
}

void tst_HttpFingerprint::overlappingChecks()
{
    FakeHttpServer dahua;
    QVERIFY(dahua.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    dahua.route("GET", kDahuaPath, page(200, "type=DH-1"));
    FakeHttpServer other;
    QVERIFY(other.listen());
    other.route("GET", "/", page(200, "Axis Communications"));

    HttpFingerprint fingerprint;
    QSignalSpy identified(&fingerprint, &HttpFingerprint::identified);
    fingerprint.check(QStringLiteral("127.0.0.1"), other.port());
    fingerprint.check(QStringLiteral("127.0.0.2"), dahua.port());
    QTRY_COMPARE_WITH_TIMEOUT(identified.size(), 2, kWaitMs);
    QHash<QString, QString> byHost;
    for (const QList<QVariant> &args : identified)
        byHost.insert(args.at(0).toString(), args.at(1).toString());
    QCOMPARE(byHost.value("127.0.0.1"), QStringLiteral("axis"));
    QCOMPARE(byHost.value("127.0.0.2"), QStringLiteral("dahua"));
}

QTEST_GUILESS_MAIN(tst_HttpFingerprint)
#include "tst_HttpFingerprint.moc"
