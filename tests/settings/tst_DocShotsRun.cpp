// The documentation run as its user starts it: the real program with
// VISTORA_DOCSHOTS naming a folder that does not exist yet, at the real pace
// (about 75 s), until it quits by itself. It runs in a network namespace of
// its own, with a veth interface carrying two private addresses and a
// link-local one, and on an X display of its own, so that nothing else is in
// its pictures. The device fakes run in this process, inside the same
// namespace.
//
// Rows: cameras as an operator's desk has them, with the administrator
// "admin" logged in and the recording service (its fake, in this process)
// recording one channel; the same cameras with an operator (the
// administrator windows stay shut) and no service; an empty registry
// without users.
// DOCSHOTS_KEEP=folder keeps each passing run's pictures in folder/<row>;
// DOCSHOTS_SCREEN=WxH sets the display's size (1920x1080), so that the same
// pictures can be looked at on a laptop's screen (1366x768); DOCSHOTS_WM=openbox
// runs that window manager on the display.

#include "common/OwnDisplay.h"
#include "common/RecServerFixture.h"
#include "core/Auth.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/StartupFixture.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/PrivateNetwork.h"
#include "fakes/RtspTestServer.h"
#include "settings/DocShotRunner.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>

namespace {

constexpr int kDisplayWaitMs = 30000;
// The run takes about 72 s after the main window shows; a loaded machine
// may need a minute more to start and to shut down.
constexpr int kRunWaitMs = 240000;
constexpr quint16 kWebPort = 18089;
const QString kShotsFolder = QStringLiteral("shots/documentation");
const QString kInterface = QStringLiteral("dshot0");
const QString kInterfacePeer = QStringLiteral("dshot1");
const QStringList kInterfaceAddresses{QStringLiteral("10.61.7.5/24"),
                                      QStringLiteral("172.20.7.5/24"),
                                      QStringLiteral("169.254.7.5/16")};

// Pictures every run takes, whatever the registry holds and whoever is
// logged in.
const QStringList kAlways{QStringLiteral("01_live"), QStringLiteral("02_devices"),
                          QStringLiteral("03_archive"), QStringLiteral("23_export")};
// The administrator windows: the settings tabs (at least four), the new
// device and the recording task.
const QStringList kAdministrator{QStringLiteral("10_settings_0"), QStringLiteral("10_settings_1"),
                                 QStringLiteral("10_settings_2"), QStringLiteral("10_settings_3"),
                                 QStringLiteral("20_device_add"), QStringLiteral("22_record_task")};
// The properties window needs a device and an administrator; the PTZ panel
// the device "ptz".
const QString kProperties = QStringLiteral("21_device_properties");
const QString kPtz = QStringLiteral("24_ptz");
// The administrator as a new installation names it.
const QString kAdmin = QStringLiteral("admin");
// The device of the peer's two channels; the recording service records its first.
const QString kStreamDevice = QStringLiteral("sklad");
const QString kServicePassword = QStringLiteral("svc-pass");

// The size of the run's display: DOCSHOTS_SCREEN, or 1920x1080.
QString displaySize()
{
    const QString size = qEnvironmentVariable("DOCSHOTS_SCREEN");
    return size.isEmpty() ? QStringLiteral("1920x1080") : size;
}

// Two channels of the RTSP peer's H.264 and the PTZ camera "ptz", whose
// HTTP is the Dahua fake's and whose video is the peer's; the live view
// shows all three.
void addCameras(DeviceStore &store, const RtspTestServer &rtsp, quint16 dahuaPort)
{
    DeviceInfo stream;
    stream.id = kStreamDevice;
    stream.name = QStringLiteral("Склад");
    stream.vendor = QStringLiteral("custom");
    stream.host = QStringLiteral("127.0.0.1");
    stream.customMain = rtsp.url(QStringLiteral("/h264"));
    stream.channels = 2;
    const QString streamId = store.addDevice(stream);

    DeviceInfo ptz;
    ptz.id = QStringLiteral("ptz");
    ptz.name = QStringLiteral("Поворотная");
    ptz.host = QStringLiteral("127.0.0.1");
    ptz.port = dahuaPort;
    ptz.httpPort = dahuaPort;
    ptz.rtspPort = rtsp.port(); // its live address is the peer's Dahua-style mount
    ptz.user = QLatin1String(FakeDahuaDevice::kUser);
    ptz.password = QLatin1String(FakeDahuaDevice::kPassword);
    const QString ptzId = store.addDevice(ptz);

    const QString view = store.addView(QStringLiteral("Двор"), QStringLiteral("2x2"));
    if (ViewInfo *v = store.view(view))
        v->cells = {channelId(streamId, 1), channelId(streamId, 2), channelId(ptzId, 1)};
    store.currentView = view;
}

bool addInterface(QString *why)
{
    using PrivateNetwork::runIp;
    if (!runIp({QStringLiteral("link"), QStringLiteral("add"), kInterface, QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                kInterfacePeer},
               why))
        return false;
    for (const QString &address : kInterfaceAddresses)
        if (!runIp({QStringLiteral("addr"), QStringLiteral("add"), address, QStringLiteral("dev"),
                    kInterface},
                   why))
            return false;
    return runIp({QStringLiteral("link"), QStringLiteral("set"), kInterfacePeer,
                  QStringLiteral("up")},
                 why) &&
           runIp({QStringLiteral("link"), QStringLiteral("set"), kInterface, QStringLiteral("up")},
                 why);
}

void keep(const QString &folder, const QString &row)
{
    const QString keepRoot = qEnvironmentVariable("DOCSHOTS_KEEP");
    if (keepRoot.isEmpty())
        return;
    const QString target = QDir(keepRoot).filePath(row);
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    for (const QString &file : QDir(folder).entryList(QDir::Files))
        QFile::copy(QDir(folder).filePath(file), QDir(target).filePath(file));
    qInfo("pictures kept in %s", qPrintable(target));
}

} // namespace

class tst_DocShotsRun : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void run_data();
    void run();
};

void tst_DocShotsRun::initTestCase()
{
    StartupFixture::initApplication();
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason() +
                         QStringLiteral("; the run needs one to know the addresses it shows")));
    QString why;
    QVERIFY2(addInterface(&why), qPrintable(why));
}

void tst_DocShotsRun::run_data()
{
    QTest::addColumn<bool>("cameras");
    // Logged in by auto-login; empty: users switched off.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QStringList>("absent");

    QTest::addColumn<bool>("recording"); // the recording service is there and records

    QTest::newRow("cameras") << true << kAdmin
                             << kAlways + kAdministrator + QStringList{kProperties, kPtz}
                             << QStringList{QStringLiteral("10_settings_7")} << true;
    QTest::newRow("operator") << true << QStringLiteral("oleg") << kAlways + QStringList{kPtz}
                              << kAdministrator + QStringList{kProperties} << false;
    QTest::newRow("empty") << false << QString() << kAlways + kAdministrator
                           << QStringList{kProperties, kPtz} << false;
}

void tst_DocShotsRun::run()
{
    QFETCH(bool, cameras);
    QFETCH(QString, user);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, absent);
    QFETCH(bool, recording);

    RtspTestServer rtsp(kRunWaitMs / 1000);
    FakeDahuaDevice dahua;
    // Made before the scene is prepared, which then points this process's
    // configuration and local key at the program's; its stand-in service
    // manager, first on the program's PATH, tells that the service runs.
    RecServerFixture service;
    StartupFixture scene;
    QVERIFY(scene.isValid());
    if (cameras) {
        rtsp.addMount(QStringLiteral("/cam/realmonitor"), QStringLiteral("/h264"));
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));
        QVERIFY(dahua.listen(QHostAddress::LocalHost));
        scene.prepareUsers(user);
        scene.prepare([&](DeviceStore &store) {
            addCameras(store, rtsp, dahua.port());
            if (user == kAdmin)
                store.users.append(
                    Auth::makeUser(kAdmin, QStringLiteral("admin"), QStringLiteral("admin-pass")));
        });
        WebServer::saveSettings(true, kWebPort);
        TlsServer::saveHttpsSettings(true, QString(), QString());
    } else {
        scene.prepare([](DeviceStore &) {});
    }
    if (recording) {
        service.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
        service.service.setPassword(kServicePassword);
        service.service.setCams(QJsonArray{
            QJsonObject{{"id", channelId(kStreamDevice, 1)}, {"name", QStringLiteral("Склад 1")}}});
        QVERIFY(service.startService());
        RecServerFixture::storePassword(kServicePassword);
    }

    OwnDisplay display;
    QString why;
    QVERIFY2(display.start(displaySize(), qEnvironmentVariable("DOCSHOTS_WM"), &why),
             qPrintable(why));

    const QString folder = QDir(scene.path()).filePath(kShotsFolder);
    QVERIFY(!QFileInfo::exists(QFileInfo(folder).path()));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("VISTORA_TEST_DIALOGS"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.insert(QStringLiteral("VISTORA_CONFIG_DIR"), scene.config());
    // Relative to the working directory, as a user types it.
    env.insert(QStringLiteral("VISTORA_DOCSHOTS"), kShotsFolder);
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(scene.path());
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(VISTORA_EXECUTABLE), {});
    QVERIFY2(program.waitForStarted(kDisplayWaitMs), qPrintable(program.errorString()));

    // The fakes answer from this event loop while the program runs.
    QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, kRunWaitMs);
    const QString output = QString::fromLocal8Bit(program.readAll());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(output));

    for (const QString &name : expected) {
        const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
        const QImage picture(path);
        QVERIFY2(!picture.isNull(), qPrintable(path + QStringLiteral(" missing\n") + output));
        QVERIFY2(!DocShots::Runner::isBlank(picture), qPrintable(path + " is blank"));
    }
    for (const QString &name : QDir(folder).entryList({QStringLiteral("10_settings_*.png")})) {
        QVERIFY2(!DocShots::Runner::isBlank(QImage(QDir(folder).filePath(name))),
                 qPrintable(name + " is blank"));
    }
    for (const QString &name : absent)
        QVERIFY2(!QFileInfo::exists(QDir(folder).filePath(name + QStringLiteral(".png"))),
                 qPrintable(name));
    if (cameras)
        QVERIFY2(!dahua.ptzLog().isEmpty(), "the PTZ panel asked the camera nothing");
    if (recording)
        QVERIFY2(service.service.requestCount(QStringLiteral("/api/status")) > 0,
                 "the program asked the recording service nothing");
    qInfo("%s: %s", QTest::currentDataTag(),
          qPrintable(QDir(folder).entryList(QDir::Files).join(QLatin1Char(' '))));
    keep(folder, QLatin1String(QTest::currentDataTag()));
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_DocShotsRun, QCoreApplication)
#include "tst_DocShotsRun.moc"
