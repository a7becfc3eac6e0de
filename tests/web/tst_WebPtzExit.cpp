// The real program closed by its window's close button, or ended by the
// system's termination signal, while a browser moves a PTZ camera: the
// camera gets its stop before the program ends.

#include "common/WindowClose.h"
#include "core/Auth.h"
#include "core/ProgramRun.h"
#include "core/StartupFixture.h"
#include "fakes/FakePtzCamera.h"
#include "web/RawHttp.h"

#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {

const QString kUser = QStringLiteral("boss");
const QString kPassword = QStringLiteral("boss-pass");
// The browser renews a held move this often; the server stops one that is
// not renewed within 1.5 s, which must not be what stops the camera here.
constexpr int kRenewMs = 400;
constexpr int kRenewals = 3;

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::Any, 0);
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

} // namespace

class tst_WebPtzExit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { StartupFixture::initApplication(); }
    void closedMidMoveStops_data();
    void closedMidMoveStops();
};

void tst_WebPtzExit::closedMidMoveStops_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<bool>("bySignal");
    QTest::newRow("Dahua CGI, window closed") << int(FakePtzCamera::Dahua) << false;
    QTest::newRow("Hikvision ISAPI, window closed") << int(FakePtzCamera::Hikvision) << false;
    QTest::newRow("ONVIF, window closed") << int(FakePtzCamera::Onvif) << false;
    QTest::newRow("Dahua CGI, SIGTERM") << int(FakePtzCamera::Dahua) << true;
    QTest::newRow("ONVIF, SIGTERM") << int(FakePtzCamera::Onvif) << true;
}

void tst_WebPtzExit::closedMidMoveStops()
{
    if (!StartupFixture::hasDisplay())
        QSKIP("needs a display (run under xvfb-run)");
    QFETCH(int, backend);
    QFETCH(bool, bySignal);
    FakePtzCamera camera(static_cast<FakePtzCamera::Backend>(backend));
    QVERIFY(camera.listen());
    StartupFixture scene;
    QVERIFY(scene.isValid());
    QString cam;
    scene.prepare([&](DeviceStore &store) {
        DeviceInfo d = camera.device(QString());
        d.name = QStringLiteral("Поворотная");
        cam = store.addDevice(d) + QStringLiteral("/1");
        store.users = {Auth::makeUser(kUser, QStringLiteral("admin"), kPassword)};
    });
    const quint16 port = freePort();
    {
        QSettings settings;
        settings.setValue(QStringLiteral("web/enabled"), true);
        settings.setValue(QStringLiteral("web/https"), false);
        settings.setValue(QStringLiteral("web/port"), port);
    }

    ProgramRun run(scene.config(), {});
    QVERIFY2(run.waitFor(QStringLiteral("window MainWindow")), qPrintable(run.report()));
    QTRY_VERIFY_WITH_TIMEOUT(accepts(port), ProgramRun::kStartTimeoutMs);
    const QByteArray cookie = RawHttp::sessionCookie(RawHttp::post(
        port, "/api/login",
        QJsonObject{{QStringLiteral("user"), kUser}, {QStringLiteral("password"), kPassword}}));
    QVERIFY(!cookie.isEmpty());
    const RawHttp::Reply info =
        RawHttp::get(port, "/api/ptz/info?cam=" + QUrl::toPercentEncoding(cam), cookie);
    QVERIFY2(info.json().value(QStringLiteral("ok")).toBool(), info.body.constData());

    const QJsonObject move{{QStringLiteral("cam"), cam}, {QStringLiteral("pan"), -1}};
    for (int i = 0; i < kRenewals; ++i) {
        QCOMPARE(RawHttp::post(port, "/api/ptz/move", move, cookie).status, 200);
        QTest::qWait(kRenewMs);
    }
    QCOMPARE(RawHttp::post(port, "/api/ptz/move", move, cookie).status, 200);
    if (bySignal)
        QCOMPARE(::kill(pid_t(run.process.processId()), SIGTERM), 0);
    else
        QCOMPARE(WindowClose::closeWindowsOf(run.process.processId()), 1);
    // The camera is served by this thread: wait with the event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(run.process.state() == QProcess::NotRunning,
                             ProgramRun::kStartTimeoutMs);
    // After its own shutdown the program ends by the signal it was sent, so
    // that whoever sent it sees it obeyed.
    if (bySignal)
        QVERIFY2(run.process.exitStatus() == QProcess::CrashExit, qPrintable(run.report()));
    else
        QVERIFY2(run.process.exitStatus() == QProcess::NormalExit && run.process.exitCode() == 0,
                 qPrintable(run.report()));
    const QStringList moves = camera.moves();
    QVERIFY2(moves.contains(QStringLiteral("start")), qPrintable(moves.join(' ')));
    QCOMPARE(moves.last(), QStringLiteral("stop"));
    QVERIFY2(run.shown.filter(QStringLiteral("dialog")).isEmpty(), qPrintable(run.report()));
}

QTEST_MAIN(tst_WebPtzExit)
#include "tst_WebPtzExit.moc"
