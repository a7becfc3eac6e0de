#include "common/RecServerFixture.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/Channel.h"
#include "core/Theme.h"
#include "details/DevicePropertiesDialog.h"
#include "details/DiskHealth.h"
#include "devices/DeviceTree.h"
#include "devices/ScriptedPrompts.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeHikvisionDevice.h"
#include "shell/MainWindow.h"
#include "video/StreamManager.h"
#include "video/TileStatus.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QtTest>

#include <cstdlib>

// Recorder disk health as a new user meets it in the main window: a
// Hikvision NVR with a broken disk, a Dahua recorder with empty slots and a
// recording volume whose SMART check fails, found by the disk monitor (with
// short intervals) and shown in the tree, on the tiles and in the NVR's
// properties. Screenshots are kept beside the test program (or in
// VISTORA_SHOT_DIR).
class tst_DiskHealthLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void badgesAndDisks();
};

namespace {

constexpr int kWait = 30000; // the service and the fakes on a busy machine
constexpr int kShutdownMs = 10000;
constexpr int kTolerance = 24;
const QColor kDiskWarn(0xf5, 0xb9, 0x32);
const QColor kDiskFault(0xf0, 0x46, 0x3c);

bool contains(const QImage &image, const QRect &area, const QColor &colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= kTolerance &&
                std::abs(c.green() - colour.green()) <= kTolerance &&
                std::abs(c.blue() - colour.blue()) <= kTolerance)
                return true;
        }
    }
    return false;
}

QString tooltipOf(DeviceTree *tree, const QString &deviceId)
{
    QTreeWidgetItem *item = tree->deviceItem(deviceId);
    return item ? item->toolTip(0) : QString();
}

QStringList column(const QTableWidget *table, int index)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, index) ? table->item(row, index)->text() : QString());
    return texts;
}

DevicePropertiesDialog *propertiesWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<DevicePropertiesDialog *>(widget))
            return dialog;
    }
    return nullptr;
}

bool hasLabelStartingWith(QWidget *parent, const QString &start)
{
    for (QLabel *label : parent->findChildren<QLabel *>()) {
        if (label->text().startsWith(start))
            return true;
    }
    return false;
}

} // namespace

void tst_DiskHealthLive::initTestCase()
{
    RecServerFixture::initApplication();
    MainWindow::setTrayAvailableForTest(0);
    MainWindow::setCloseToTray(false);
}

void tst_DiskHealthLive::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

void tst_DiskHealthLive::badgesAndDisks()
{
    RecServerFixture f;
    Theme::apply(*qApp);

    // The recorders: disk 1 of the NVR reports "error" (its SMART test gives
    // no answer), disk 2 is healthy; the Dahua recorder has two empty slots.
    FakeHikvisionDevice nvr;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.61"))));
    nvr.model = QStringLiteral("DS-7608NI-K2");
    nvr.deviceType = QStringLiteral("NVR");
    FakeHikvisionDevice::Disk broken;
    broken.status = QStringLiteral("error");
    broken.freeSpace = 0;
    broken.smartVerdict.clear();
    FakeHikvisionDevice::Disk healthy;
    healthy.id = QStringLiteral("2");
    nvr.setDisks({broken, healthy});
    FakeDahuaDevice xvr;
    QVERIFY(xvr.listen(QHostAddress(QStringLiteral("127.0.0.62"))));
    FakeDahuaDevice::Disk empty;
    empty.state = QStringLiteral("NoDisk");
    empty.totalBytes = 0;
    xvr.setDisks({empty, empty});

    // Their video ports accept connections, so the reachability check
    // finds them online.
    QTcpServer nvrVideo, xvrVideo;
    QVERIFY(nvrVideo.listen(QHostAddress(QStringLiteral("127.0.0.61"))));
    QVERIFY(xvrVideo.listen(QHostAddress(QStringLiteral("127.0.0.62"))));

    // The registry: the two recorders and a camera the service records.
    DeviceStore &store = *f.store;
    store.removeDevices({QStringLiteral("cam1"), QStringLiteral("nvr1")});
    DeviceInfo hik;
    hik.name = QStringLiteral("Регистратор склада");
    hik.vendor = QStringLiteral("hikvision");
    hik.type = QStringLiteral("NVR");
    hik.host = QStringLiteral("127.0.0.61");
    hik.httpPort = nvr.port();
    hik.rtspPort = nvrVideo.serverPort();
    hik.user = QLatin1String(FakeHikvisionDevice::kUser);
    hik.password = QLatin1String(FakeHikvisionDevice::kPassword);
    hik.channels = 4;
    const QString hikId = store.addDevice(hik);
    DeviceInfo dahua;
    dahua.name = QStringLiteral("Регистратор двора");
    dahua.vendor = QStringLiteral("dahua");
    dahua.type = QStringLiteral("XVR");
    dahua.host = QStringLiteral("127.0.0.62");
    dahua.httpPort = xvr.port();
    dahua.rtspPort = xvrVideo.serverPort();
    dahua.user = QLatin1String(FakeDahuaDevice::kUser);
    dahua.password = QLatin1String(FakeDahuaDevice::kPassword);
    dahua.channels = 4;
    const QString dahuaId = store.addDevice(dahua);
    DeviceInfo camera;
    camera.name = QStringLiteral("Касса");
    camera.vendor = QStringLiteral("custom");
    camera.host = QStringLiteral("127.0.0.63");
    camera.customMain = QStringLiteral("rtsp://127.0.0.63:1/none");
    const QString cameraId = store.addDevice(camera);
    const QString recorded = channelId(cameraId, 1);

    // The recording service records the camera on a volume that fails SMART.
    QVERIFY(f.startService());
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.service.setCams(QJsonArray{QJsonObject{{"id", recorded}, {"name", "Касса"}}});
    f.service.setVolumes(QJsonArray{QJsonObject{{"path", "/srv/rec1"},
                                                {"enabled", true},
                                                {"state", "ok"},
                                                {"smart", 1},
                                                {"smartText", "Ошибки чтения: 48"}}});
    f.addProgram();

    ScriptedPrompts prompts;
    MainWindow window(&store);
    window.setPrompts(&prompts);
    // The monitor with short intervals in place of the window's own.
    delete DiskHealth::instance();
    DiskHealth::Timings timings;
    timings.firstPassMs = 0;
    timings.nextDeviceMs = 0;
    timings.recheckMs = 0;
    auto *health = new DiskHealth(&store, &window, timings);
    auto *tree = livePage(&window)->findChild<DeviceTree *>();
    auto *grid = livePage(&window)->findChild<VideoGrid *>();
    QVERIFY(tree && grid);
    connect(health, &DiskHealth::changed, &window, [tree, grid] {
        tree->refreshDisks();
        grid->update();
    });
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    grid->placeCameras({recorded, channelId(hikId, 1), channelId(dahuaId, 1)}, 0);

    // The tree: a red badge for the NVR, an amber one for the Dahua recorder.
    QTRY_VERIFY_WITH_TIMEOUT(
        tooltipOf(tree, hikId)
            .endsWith(QStringLiteral("\n\nДиск неисправен\nДиск «HDD 1»: ОШИБКА")),
        kWait);
    QTRY_VERIFY_WITH_TIMEOUT(
        tooltipOf(tree, dahuaId)
            .endsWith(QStringLiteral("\n\nДиск: внимание\nЖёсткие диски не обнаружены — архив не "
                                     "записывается")),
        kWait);
    // The NVR was asked for its storage first, then for the SMART tests.
    QStringList asked;
    for (const FakeHttpServer::Request &request : nvr.http().requests()) {
        if (request.authorized && (asked.isEmpty() || asked.last() != request.path))
            asked << request.path;
    }
    QCOMPARE(asked, (QStringList{"/ISAPI/ContentMgmt/Storage",
                                 "/ISAPI/ContentMgmt/Storage/hdd/1/SMARTTest/status",
                                 "/ISAPI/ContentMgmt/Storage/hdd/2/SMARTTest/status"}));

    // The tiles: the recorded camera carries the volume's fault, the
    // recorders their own problems.
    QTRY_COMPARE_WITH_TIMEOUT(TileStatus::disk(recorded).level, 2, kWait);
    QCOMPARE(TileStatus::disk(recorded).tooltip,
             QStringLiteral("Диск неисправен\nСервер записи, диск /srv/rec1: Ошибки чтения: 48"));
    QCOMPARE(TileStatus::disk(channelId(hikId, 1)).level, 2);
    QCOMPARE(TileStatus::disk(channelId(dahuaId, 1)).level, 1);
    QCOMPARE(TileStatus::disk(channelId(dahuaId, 2)).level, 1);
    const QImage frame = grid->grabFramebuffer();
    QVERIFY(contains(frame, VideoGrid::diskBadgeRect(grid->cellRect(0)), kDiskFault));
    QVERIFY(contains(frame, VideoGrid::diskBadgeRect(grid->cellRect(1)), kDiskFault));
    QVERIFY(contains(frame, VideoGrid::diskBadgeRect(grid->cellRect(2)), kDiskWarn));
    QVERIFY(!contains(frame, VideoGrid::diskBadgeRect(grid->cellRect(3)), kDiskWarn));
    tree->expandAll();
    const QString shot =
        ScreenShot::save(ScreenShot::window(&window, grid), QStringLiteral("disk_health.png"));
    QVERIFY(!shot.isEmpty());
    qInfo("screenshot: %s", qPrintable(shot));

    // The NVR's properties: sizes, free shares and the SMART summary.
    DevicePropertiesDialog::showFor(&store, hikId, true, &window);
    DevicePropertiesDialog *dialog = propertiesWindow();
    QVERIFY(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(hasLabelStartingWith(dialog, QStringLiteral("Получено: Hikvision")),
                             kWait);
    auto *tabs = dialog->findChild<QTabWidget *>();
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(2), QStringLiteral("Диски (2)"));
    auto *disks = qobject_cast<QTableWidget *>(tabs->widget(2));
    QVERIFY(disks);
    QCOMPARE(column(disks, 1), (QStringList{"HDD 1", "HDD 2"}));
    QCOMPARE(column(disks, 3), (QStringList{"1,82 ТБ", "1,82 ТБ"}));
    QCOMPARE(column(disks, 4), (QStringList{"0 МБ (0 %)", "931,5 ГБ (49 %)"}));
    QCOMPARE(column(disks, 5), (QStringList{"ОШИБКА", "Норма"}));
    QCOMPARE(column(disks, 6),
             (QStringList{QString(), "36 °C · наработка 120 дн. · SMART: норма"}));
    tabs->setCurrentIndex(2);
    dialog->resize(1280, 640); // room for the SMART summary in the shot
    const QString tab =
        ScreenShot::save(dialog->grab().toImage(), QStringLiteral("disk_health_properties.png"));
    QVERIFY(!tab.isEmpty());
    qInfo("screenshot: %s", qPrintable(tab));
    dialog->close();
}

QTEST_MAIN(tst_DiskHealthLive)
#include "tst_DiskHealthLive.moc"
