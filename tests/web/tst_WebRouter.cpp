// The router's order of checks: JSON, users, session, the camera right on the
// very value the handler uses, then the path.

#include "web/RawHttp.h"
#include "web/WebFixture.h"

#include <QTest>

namespace {

const QByteArray kJson = "application/json";

DeviceInfo recorder()
{
    DeviceInfo d;
    d.id = QStringLiteral("d1");
    d.name = QStringLiteral("Рекордер");
    d.vendor = QStringLiteral("dahua");
    d.type = QStringLiteral("NVR");
    d.host = QStringLiteral("127.0.0.1");
    d.httpPort = 9; // never reached: nothing here probes
    d.channels = 4;
    return d;
}

} // namespace

class tst_WebRouter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebFixture::setUpSuite();
        stand.store.devices.append(recorder());
        stand.addUser(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("a"));
        // Live on channel 2 only, archive on channel 3 only.
        stand.addUser(QStringLiteral("op"), QStringLiteral("operator"), QStringLiteral("o"),
                      {QStringLiteral("d1/2")}, {QStringLiteral("d1/3")});
        QVERIFY(stand.start());
        cookies.insert(QStringLiteral("admin"),
                       stand.login(QStringLiteral("admin"), QStringLiteral("a")));
        cookies.insert(QStringLiteral("op"),
                       stand.login(QStringLiteral("op"), QStringLiteral("o")));
        QVERIFY(!cookies.value(QStringLiteral("admin")).isEmpty());
        QVERIFY(!cookies.value(QStringLiteral("op")).isEmpty());
    }

    void route_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        const QString none;
        const QString admin = QStringLiteral("admin");
        const QString op = QStringLiteral("op");
        const QString live = QStringLiteral("Нет доступа к этой камере");
        const QString archive = QStringLiteral("Нет доступа к архиву этой камеры");
        const QString notFound = QStringLiteral("not found");

        QTest::newRow("no session")
            << none << QByteArray("GET") << QByteArray("/api/tree") << QByteArray() << QByteArray()
            << 401 << QStringLiteral("Нужен вход");
        QTest::newRow("unknown cookie, bad camera: session first")
            << QStringLiteral("nobody") << QByteArray("GET") << QByteArray("/api/tree?cam=d1/1")
            << QByteArray() << QByteArray() << 401 << QStringLiteral("Нужен вход");
        QTest::newRow("login not JSON")
            << none << QByteArray("POST") << QByteArray("/api/login") << QByteArray("text/plain")
            << QByteArray("{}") << 400 << QStringLiteral("JSON required");
        QTest::newRow("JSON check is case-sensitive")
            << admin << QByteArray("POST") << QByteArray("/api/logout")
            << QByteArray("Application/JSON") << QByteArray("{}") << 400
            << QStringLiteral("JSON required");
        QTest::newRow("state, camera not allowed")
            << op << QByteArray("GET") << QByteArray("/api/state?cam=d1/1") << QByteArray()
            << QByteArray() << 403 << live;
        QTest::newRow("tree, camera not allowed")
            << op << QByteArray("GET") << QByteArray("/api/tree?cam=d1/3") << QByteArray()
            << QByteArray() << 403 << live;
        QTest::newRow("state, camera allowed")
            << op << QByteArray("GET") << QByteArray("/api/state?cam=d1%2F2") << QByteArray()
            << QByteArray() << 200 << QString();
        QTest::newRow("archive day asks the archive right")
            << op << QByteArray("GET") << QByteArray("/api/archive/day?cam=d1/2&date=2026-01-01")
            << QByteArray() << QByteArray() << 403 << archive;
        QTest::newRow("archive day, right granted, bad date")
            << op << QByteArray("GET") << QByteArray("/api/archive/day?cam=d1/3&date=2026-13-01")
            << QByteArray() << QByteArray() << 400 << QStringLiteral("Неверный запрос");
        QTest::newRow("archive stream asks the archive right")
            << op << QByteArray("GET") << QByteArray("/api/ws/archive?cam=d1/2") << QByteArray()
            << QByteArray() << 403 << archive;
        QTest::newRow("live stream of an unknown camera")
            << admin << QByteArray("GET") << QByteArray("/api/live?cam=zz/1") << QByteArray()
            << QByteArray() << 404 << QStringLiteral("Камера не найдена");
        QTest::newRow("PTZ: the body's camera is checked, not the query's")
            << op << QByteArray("POST") << QByteArray("/api/ptz/move?cam=d1/2") << kJson
            << QByteArray(R"({"cam":"d1/1","pan":1})") << 403 << live;
        QTest::newRow("PTZ GET: the query's camera is checked")
            << op << QByteArray("GET") << QByteArray("/api/ptz/info?cam=d1/1") << QByteArray()
            << QByteArray() << 403 << live;
        QTest::newRow("PTZ unknown device")
            << admin << QByteArray("POST") << QByteArray("/api/ptz/move") << kJson
            << QByteArray(R"({"cam":"zz/1"})") << 404 << QStringLiteral("Камера не найдена");
        QTest::newRow("PTZ command by GET")
            << admin << QByteArray("GET") << QByteArray("/api/ptz/move?cam=d1/1") << QByteArray()
            << QByteArray() << 405 << QString();
        QTest::newRow("PTZ unknown operation")
            << admin << QByteArray("POST") << QByteArray("/api/ptz/spin") << kJson
            << QByteArray(R"({"cam":"d1/1"})") << 404 << notFound;
        QTest::newRow("logout by GET") << admin << QByteArray("GET") << QByteArray("/api/logout")
                                       << QByteArray() << QByteArray() << 404 << notFound;
        QTest::newRow("unknown path") << admin << QByteArray("GET") << QByteArray("/api/nothing")
                                      << QByteArray() << QByteArray() << 404 << notFound;
    }

    void route()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        QByteArray headers;
        if (!user.isEmpty())
            headers = "Cookie: " + cookies.value(user, QByteArray("orv_session=0123456789abcdef")) +
                      "\r\n";
        QByteArray request = method + ' ' + target + " HTTP/1.1\r\n" + headers;
        if (!type.isEmpty())
            request += "Content-Type: " + type + "\r\n";
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const RawHttp::Reply r = RawHttp::exchange(stand.port(), {request});
        QCOMPARE(r.status, status);
        if (!error.isEmpty())
            QCOMPARE(r.error(), error);
        if (status == 405)
            QCOMPARE(r.body, QByteArray("method not allowed"));
    }

private:
    WebFixture::Stand stand;
    QHash<QString, QByteArray> cookies;
};

QTEST_GUILESS_MAIN(tst_WebRouter)
#include "tst_WebRouter.moc"
