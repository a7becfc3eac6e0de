// PTZ for browsers against the Dahua fake: one probe per client, the speeds,
// the dead-man stops and a device edited or removed between calls; and the
// stop of every back-end when the server goes mid-move.

#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakePtzCamera.h"
#include "protocols/PtzClient.h"
#include "web/RawHttp.h"
#include "web/WebFixture.h"

#include <QPointer>
#include <QTcpServer>
#include <QTest>

namespace {

constexpr int kWaitMs = 30000;
const QString kCgi = QStringLiteral("/cgi-bin/ptz.cgi");

int count(const QStringList &lines, const QString &prefix)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const QString &l) { return l.startsWith(prefix); }));
}

QByteArray presetsOf(const RawHttp::Reply &reply)
{
    return QJsonDocument(reply.json().value(QStringLiteral("presets")).toArray())
        .toJson(QJsonDocument::Compact);
}

} // namespace

class tst_WebPtz : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { WebFixture::setUpSuite(); }

    void init()
    {
        dahua = std::make_unique<FakeDahuaDevice>();
        QVERIFY(dahua->listen(QHostAddress::LocalHost));
        dahua->ptzPresets.insert(1, QStringLiteral("Ворота"));
        stand = std::make_unique<WebFixture::Stand>();
        DeviceInfo d;
        d.id = QStringLiteral("cam%1").arg(++serial); // the probe cache is per channel id
        d.vendor = QStringLiteral("dahua");
        d.host = QStringLiteral("127.0.0.1");
        d.httpPort = dahua->port();
        d.user = QString::fromLatin1(FakeDahuaDevice::kUser);
        d.password = QString::fromLatin1(FakeDahuaDevice::kPassword);
        d.channels = 1;
        stand->store.devices = {d};
        cam = d.id + QStringLiteral("/1");
        stand->addUser(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("a"));
        QVERIFY(stand->start());
        cookie = stand->login(QStringLiteral("admin"), QStringLiteral("a"));
        QVERIFY(!cookie.isEmpty());
    }

    void cleanup()
    {
        stand.reset();
        dahua.reset();
    }

    RawHttp::Reply command(const QString &operation, QJsonObject body)
    {
        body.insert(QStringLiteral("cam"), cam);
        return RawHttp::post(stand->port(), "/api/ptz/" + operation.toLatin1(), body, cookie);
    }

    RawHttp::Reply info()
    {
        return RawHttp::get(stand->port(), "/api/ptz/info?cam=" + cam.toLatin1(), cookie);
    }

    // Two "info" requests while the probe runs: one probe, both answered,
    // with the presets the client reads right after it.
    void infoProbesOnce()
    {
        dahua->http().setDelay(kCgi, 1000); // keeps the probe open while both wait
        QTcpSocket one;
        QTcpSocket two;
        QByteArray rawOne;
        QByteArray rawTwo;
        connect(&one, &QTcpSocket::readyRead, [&] { rawOne += one.readAll(); });
        connect(&two, &QTcpSocket::readyRead, [&] { rawTwo += two.readAll(); });
        const QByteArray request = RawHttp::request("GET", "/api/ptz/info?cam=" + cam.toLatin1(),
                                                    QByteArray(), "Cookie: " + cookie + "\r\n");
        for (QTcpSocket *s : {&one, &two}) {
            s->connectToHost(QHostAddress::LocalHost, stand->port());
            QVERIFY(s->waitForConnected(kWaitMs));
            s->write(request);
        }
        QTRY_VERIFY_WITH_TIMEOUT(one.state() == QAbstractSocket::UnconnectedState &&
                                     two.state() == QAbstractSocket::UnconnectedState,
                                 kWaitMs);
        dahua->http().setDelay(kCgi, 0);
        const RawHttp::Reply a = RawHttp::parse(rawOne, true);
        const RawHttp::Reply b = RawHttp::parse(rawTwo, true);
        QCOMPARE(a.status, 200);
        QCOMPARE(b.body, a.body);
        QCOMPARE(a.json().value(QStringLiteral("ok")).toBool(), true);
        QCOMPARE(a.json().value(QStringLiteral("focus")).toBool(), true);
        QCOMPARE(count(dahua->ptzLog(), QStringLiteral("getCurrentProtocolCaps")), 1);
        const QByteArray presets(R"([{"name":"Ворота","token":"1"}])");
        QCOMPARE(presetsOf(a), presets);
        // Later "info" requests answer from the stored result.
        const RawHttp::Reply later = info();
        QCOMPARE(presetsOf(later), presets);
        QCOMPARE(later.json().value(QStringLiteral("message")),
                 a.json().value(QStringLiteral("message")));
        QCOMPARE(count(dahua->ptzLog(), QStringLiteral("getCurrentProtocolCaps")), 1);
    }

    // A client moves only once probed: before "info" a move goes nowhere.
    void moveBeforeInfoIsDropped()
    {
        QCOMPARE(command(QStringLiteral("move"), {{"pan", 1}}).status, 200);
        QCOMPARE(info().status, 200);
        QCOMPARE(count(dahua->ptzLog(), QStringLiteral("start")), 0);
    }

    void speeds_data()
    {
        QTest::addColumn<QJsonValue>("speed");
        QTest::addColumn<QString>("sent");
        QTest::newRow("20") << QJsonValue(20) << QStringLiteral("start Right 8");
        QTest::newRow("0") << QJsonValue(0) << QStringLiteral("start Right 1");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined)
                                 << QStringLiteral("start Right 5");
        QTest::newRow("not a number")
            << QJsonValue(QStringLiteral("fast")) << QStringLiteral("start Right 5");
    }

    void speeds()
    {
        QFETCH(QJsonValue, speed);
        QFETCH(QString, sent);
        QVERIFY(info().json().value(QStringLiteral("ok")).toBool());
        QJsonObject body{{"pan", 1}};
        if (!speed.isUndefined())
            body.insert(QStringLiteral("speed"), speed);
        QCOMPARE(command(QStringLiteral("move"), body).json().value(QStringLiteral("ok")).toBool(),
                 true);
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(sent), kWaitMs);
        QCOMPARE(command(QStringLiteral("stop"), {}).status, 200);
    }

    void deadMan_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("started");
        QTest::addColumn<QString>("stopped");
        QTest::newRow("move") << QStringLiteral("move") << QJsonObject{{"tilt", 1}}
                              << QStringLiteral("start Up 5") << QStringLiteral("stop Up 0");
        QTest::newRow("focus") << QStringLiteral("focus") << QJsonObject{{"dir", 1}, {"speed", 3}}
                               << QStringLiteral("start FocusFar 3")
                               << QStringLiteral("stop FocusFar 1");
    }

    // Renewed in time it keeps going; left alone it stops once by itself.
    void deadMan()
    {
        QFETCH(QString, operation);
        QFETCH(QJsonObject, body);
        QFETCH(QString, started);
        QFETCH(QString, stopped);
        QVERIFY(info().json().value(QStringLiteral("ok")).toBool());
        QCOMPARE(command(operation, body).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(started), kWaitMs);
        stand->clock += 1400;
        QCOMPARE(command(operation, body).status, 200);
        stand->clock += 1400;
        // Renewed 1400 ms ago: a housekeeping pass must not stop it. A later
        // command shows what went out before it.
        QCOMPARE(command(QStringLiteral("goto"), {{"token", "1"}}).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            count(dahua->ptzLog(), QStringLiteral("start GotoPreset")) == 1, kWaitMs);
        QCOMPARE(count(dahua->ptzLog(), QStringLiteral("stop")), 0);
        stand->clock += 200;
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(stopped), kWaitMs);
        stand->clock += 100000;
        QCOMPARE(command(QStringLiteral("goto"), {{"token", "1"}}).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            count(dahua->ptzLog(), QStringLiteral("start GotoPreset")) == 2, kWaitMs);
        QCOMPARE(count(dahua->ptzLog(), QStringLiteral("stop")), 1);
    }

    // A move of all zeros stops at once; the server's stop stops the rest.
    void zeroMoveAndServerStop()
    {
        QVERIFY(info().json().value(QStringLiteral("ok")).toBool());
        command(QStringLiteral("move"), {{"zoom", 1}});
        command(QStringLiteral("move"), {{"zoom", 0}});
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(QStringLiteral("stop ZoomTele 0")),
                                 kWaitMs);
        command(QStringLiteral("move"), {{"pan", -1}});
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(QStringLiteral("start Left 5")),
                                 kWaitMs);
        stand->server->stop();
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(QStringLiteral("stop Left 0")),
                                 kWaitMs);
    }

    // Between calls the device is edited or removed: the old client stops,
    // then a new client (probed anew) or "Камера не найдена".
    void deviceChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("password") << QStringLiteral("password");
        QTest::newRow("port") << QStringLiteral("port");
        QTest::newRow("removed") << QStringLiteral("removed");
    }

    void deviceChanged()
    {
        QFETCH(QString, change);
        QVERIFY(info().json().value(QStringLiteral("ok")).toBool());
        const QPointer<PtzClient> old = stand->server->findChild<PtzClient *>();
        QVERIFY(old);
        command(QStringLiteral("move"), {{"pan", 1}});
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(QStringLiteral("start Right 5")),
                                 kWaitMs);
        FakeDahuaDevice other;
        QVERIFY(other.listen(QHostAddress::LocalHost));
        DeviceInfo &d = stand->store.devices.first();
        if (change == QLatin1String("password"))
            d.password = QStringLiteral("changed");
        else if (change == QLatin1String("port"))
            d.httpPort = other.port();
        else
            stand->store.devices.clear();
        const RawHttp::Reply r = command(QStringLiteral("move"), {{"pan", -1}});
        QTRY_VERIFY_WITH_TIMEOUT(dahua->ptzLog().contains(QStringLiteral("stop Right 0")),
                                 kWaitMs);
        QCOMPARE(count(dahua->ptzLog(), QStringLiteral("start Left")), 0);
        // The replaced client goes once its stop is answered; only the new
        // one (none for a removed device) is left.
        QTRY_VERIFY_WITH_TIMEOUT(!old, kWaitMs);
        QCOMPARE(stand->server->findChildren<PtzClient *>().size(),
                 change == QLatin1String("removed") ? 0 : 1);
        if (change == QLatin1String("removed")) {
            QCOMPARE(r.status, 404);
            QCOMPARE(r.error(), QStringLiteral("Камера не найдена"));
            return;
        }
        QCOMPARE(r.status, 200);
        // The new client asks the device again before it moves anything.
        const RawHttp::Reply again = info();
        QCOMPARE(again.status, 200);
        if (change == QLatin1String("port"))
            QCOMPARE(count(other.ptzLog(), QStringLiteral("getCurrentProtocolCaps")), 1);
        else
            QCOMPARE(again.json().value(QStringLiteral("ok")).toBool(), false);
    }

    void serverGoneMidMoveStops_data()
    {
        QTest::addColumn<int>("backend");
        QTest::newRow("Dahua CGI") << int(FakePtzCamera::Dahua);
        QTest::newRow("Hikvision ISAPI") << int(FakePtzCamera::Hikvision);
        QTest::newRow("ONVIF") << int(FakePtzCamera::Onvif);
    }

    // The server is destroyed (with the main window, at exit) inside the
    // dead-man window of a move: the camera still gets its stop.
    void serverGoneMidMoveStops()
    {
        QFETCH(int, backend);
        FakePtzCamera camera(static_cast<FakePtzCamera::Backend>(backend));
        QVERIFY(camera.listen());
        const DeviceInfo d = camera.device(QStringLiteral("web%1").arg(++serial));
        stand->store.devices = {d};
        cam = d.id + QStringLiteral("/1");
        QVERIFY(info().json().value(QStringLiteral("ok")).toBool());
        QCOMPARE(command(QStringLiteral("move"), {{"pan", -1}}).status, 200);
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves(), QStringList{"start"}, kWaitMs);
        stand->server.reset();
        QTRY_COMPARE_WITH_TIMEOUT(camera.moves(), (QStringList{"start", "stop"}), kWaitMs);
    }

    // A probe that got no answer is not kept: the next "info" asks again.
    void probeWithoutAnswerIsRetried()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 nowhere = closed.serverPort();
        closed.close();
        stand->store.devices.first().httpPort = nowhere;
        RawHttp::Reply r = info();
        QCOMPARE(r.status, 200);
        QCOMPARE(r.json().value(QStringLiteral("ok")).toBool(), false);
        stand->store.devices.first().httpPort = dahua->port();
        // Same address as before the failure would also retry; here the
        // device came back on its own port.
        r = info();
        QCOMPARE(r.json().value(QStringLiteral("ok")).toBool(), true);
    }

    // A device that answers without PTZ (here without a login, so that its
    // missing ONVIF service is a plain 404) is remembered; no second probe.
    void probeSayingNoPtzIsKept()
    {
        dahua->http().setAuth(FakeHttpServer::Auth::None, QString(), QString());
        dahua->ptzCaps = "caps.Pan=false\r\ncaps.Tile=false\r\ncaps.Zoom=false\r\n";
        const RawHttp::Reply first = info();
        QCOMPARE(first.json().value(QStringLiteral("ok")).toBool(), false);
        const int probes = count(dahua->ptzLog(), QStringLiteral("getCurrentProtocolCaps"));
        QCOMPARE(info().body, first.body);
        QCOMPARE(count(dahua->ptzLog(), QStringLiteral("getCurrentProtocolCaps")), probes);
    }

private:
    std::unique_ptr<FakeDahuaDevice> dahua;
    std::unique_ptr<WebFixture::Stand> stand;
    QString cam;
    QByteArray cookie;
    int serial = 0;
};

QTEST_GUILESS_MAIN(tst_WebPtz)
#include "tst_WebPtz.moc"
