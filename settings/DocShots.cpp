#include "settings/DocShots.h"

#include "archive/ArchivePage.h"
#include "archive/ExportDialog.h"
#include "archive/RecServer.h"
#include "archive/RecordTaskDialog.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/RecordTask.h"
#include "details/DevicePropertiesDialog.h"
#include "devices/DeviceDialog.h"
#include "protocols/PtzPanel.h"
#include "settings/DocShotRunner.h"
#include "settings/SettingsDialog.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace DocShots {

namespace {

const QPoint kMainPosition(40, 40);
const QSize kMainSize(1600, 900);
const QSize kSettingsSize(1000, 760);
const QSize kPropertiesSize(980, 700);
const QString kAdminName = QStringLiteral("admin");
const QString kPtzDevice = QStringLiteral("ptz");
const QString kExampleHost = QStringLiteral("192.168.1.108");
const QString kDemoHost = QStringLiteral("192.168.1.64");
const QString kArchiveLayout = QStringLiteral("2x2");
constexpr int kSettingsTabs = 7;
constexpr int kArchiveChannels = 4;
constexpr int kExportChannels = 4;
constexpr int kTaskChannels = 2;

// Step delays, counted from the previous step's action, and the waits of
// the pictures they take; about 72 s in all.
constexpr int kLiveWaitMs = 12000;
constexpr int kClickWaitMs = 100;
constexpr int kDevicesWaitMs = 2500;
constexpr int kArchiveWaitMs = 12000;
constexpr int kSettingsOpenWaitMs = 1500;
constexpr int kFirstTabWaitMs = 3000;
constexpr int kTabWaitMs = 2000;
constexpr int kTabShotMs = 1200;
constexpr int kSettingsCloseWaitMs = 2000;
constexpr int kDeviceAddWaitMs = 500;
constexpr int kPropertiesWaitMs = 2500;
constexpr int kTaskWaitMs = 10500;
constexpr int kExportWaitMs = 2500;
constexpr int kPtzWaitMs = 2500;
constexpr int kLastWaitMs = 8000;
constexpr int kDialogShotMs = 1500;
constexpr int kPropertiesShotMs = 9000;
constexpr int kPtzShotMs = 6000;
constexpr int kExportFromMinutes = 25;
constexpr int kExportToMinutes = 10;

// What the steps share: the registry's channels and first device, taken once
// at the start, and the settings window while it is open.
struct Scene {
    QVector<QString> channels;
    QString firstDevice;
    QPointer<SettingsDialog> settings;
    Access access;

    bool admin() const { return !access.isAdmin || access.isAdmin(); }
    QString user() const
    {
        const QString name = access.userName ? access.userName() : QString();
        return name.isEmpty() ? kAdminName : name;
    }
};

void collect(const DeviceStore &store, Scene &scene)
{
    for (const DeviceInfo &device : store.devices)
        for (int number = device.firstChannel; number < device.firstChannel + device.channels;
             ++number)
            scene.channels.append(channelId(device.id, number));
    if (!store.devices.isEmpty())
        scene.firstDevice = store.devices.first().id;
}

QVector<QString> firstOf(const QVector<QString> &list, int count)
{
    return list.mid(0, count);
}

void openArchive(Runner &runner, const Scene &scene)
{
    runner.clickPage(QStringLiteral("Архив"));
    auto *page = runner.mainWindow() ? runner.mainWindow()->findChild<ArchivePage *>() : nullptr;
    if (!page)
        return;
    const QVector<QString> shown = firstOf(scene.channels, kArchiveChannels);
    for (int i = 0; i < shown.size(); ++i) {
        page->openCamera(shown.at(i));
        if (i == 0)
            page->setLayoutName(kArchiveLayout);
    }
}

// The documentation's sizes, as much of them as a smaller screen holds, so
// that a run on a laptop's screen shows the windows as their users see them.
QSize onScreen(const QSize &size, const QWidget *widget)
{
    const QScreen *screen = widget->screen();
    return screen ? size.boundedTo(screen->availableGeometry().size()) : size;
}

void openSettings(Runner &runner, Scene &scene)
{
    if (!scene.admin())
        return;
    auto *dialog = new SettingsDialog(runner.registry(), scene.user(), runner.mainWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // No narrower than it opens, as wide as its tab bar: the last tabs stay in view.
    dialog->resize(onScreen(kSettingsSize.expandedTo(dialog->size()), dialog));
    if (RecServer *server = RecServer::instance())
        dialog->setRecordStatus(server->activeNames(), server->problems());
    // As the program's own settings window: the web tab lists addresses only
    // while the server listens.
    const WebServer *web =
        runner.mainWindow() ? runner.mainWindow()->findChild<WebServer *>() : nullptr;
    if (web)
        dialog->setWebStatus(web->isRunning(), web->port);
    runner.present(dialog);
    scene.settings = dialog;
}

void showSettingsTab(Runner &runner, const Scene &scene, int index)
{
    if (!scene.settings)
        return;
    auto *tabs = scene.settings->findChild<QTabWidget *>(QString(), Qt::FindDirectChildrenOnly);
    if (!tabs || index >= tabs->count())
        return;
    Runner::showSettingsTab(tabs, index);
    runner.saveLater(scene.settings, QStringLiteral("10_settings_%1").arg(index), kTabShotMs,
                     false);
}

void showDeviceAdd(Runner &runner, const Scene &scene)
{
    if (!scene.admin())
        return;
    auto *dialog = new DeviceDialog(runner.registry(), DeviceInfo(), true, runner.mainWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    runner.present(dialog);
    const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
    for (QLineEdit *edit : edits)
        if (edit->placeholderText() == kExampleHost)
            edit->setText(kDemoHost);
    runner.saveLater(dialog, QStringLiteral("20_device_add"), kDialogShotMs, true);
}

void showProperties(Runner &runner, const Scene &scene)
{
    if (scene.firstDevice.isEmpty() || !scene.admin())
        return;
    auto *dialog =
        new DevicePropertiesDialog(runner.registry(), scene.firstDevice, true, runner.mainWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->resize(onScreen(kPropertiesSize, dialog));
    runner.present(dialog);
    runner.saveLater(dialog, QStringLiteral("21_device_properties"), kPropertiesShotMs, true);
}

RecordTask demoTask(const Scene &scene)
{
    RecordTask task;
    task.id = QStringLiteral("doc");
    task.name = QStringLiteral("Склад ночью");
    task.enabled = true;
    task.cameras = firstOf(scene.channels, kTaskChannels);
    task.mainStream = true;
    task.days = 127;
    task.from = 1200; // 20:00
    task.to = 480;    // 08:00
    task.quality = 0;
    task.segmentMin = 30;
    task.keepDays = 14;
    task.mode = 3;
    task.preSec = 5;
    task.postSec = 15;
    task.sensitivity = 5;
    return task;
}

void showRecordTask(Runner &runner, const Scene &scene)
{
    if (!scene.admin())
        return;
    auto *dialog = new RecordTaskDialog(runner.registry(), demoTask(scene), runner.mainWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    runner.present(dialog);
    runner.saveLater(dialog, QStringLiteral("22_record_task"), kDialogShotMs, true);
}

void showExport(Runner &runner, const Scene &scene)
{
    const QDateTime now = QDateTime::currentDateTime();
    auto *dialog =
        new ExportDialog(runner.registry(), firstOf(scene.channels, kExportChannels),
                         firstOf(scene.channels, 1), now.addSecs(-kExportFromMinutes * 60),
                         now.addSecs(-kExportToMinutes * 60), runner.mainWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    runner.present(dialog);
    runner.saveLater(dialog, QStringLiteral("23_export"), kDialogShotMs, true);
}

void showPtz(Runner &runner)
{
    const QVector<DeviceInfo> &devices = runner.registry()->devices;
    const auto found = std::find_if(devices.rbegin(), devices.rend(),
                                    [](const DeviceInfo &d) { return d.id == kPtzDevice; });
    if (found == devices.rend())
        return;
    auto *panel = new PtzPanel(runner.registry(), runner.mainWindow());
    panel->setCamera(channelId(found->id, 1));
    runner.present(panel);
    const QPointer<PtzPanel> guard(panel);
    QTimer::singleShot(kPtzShotMs, &runner, [&runner, guard] {
        if (!guard)
            return;
        runner.save(guard, QStringLiteral("24_ptz"));
        guard->close();
        guard->deleteLater();
    });
}

void saveMainWindow(const Runner &runner, const QString &name)
{
    if (QMainWindow *window = runner.mainWindow())
        runner.save(window, name);
}

} // namespace

void run(QMainWindow *window, DeviceStore *store, const QString &folder, const Access &access)
{
    QDir().mkpath(folder);
    auto *runner = new Runner(window, store, folder, qApp);

    window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->showNormal();
    const QSize margin(kMainPosition.x(), kMainPosition.y());
    window->resize(onScreen(kMainSize + margin, window) - margin);
    window->move(kMainPosition);

    auto scene = std::make_shared<Scene>();
    scene->access = access;
    collect(*store, *scene);

    Runner &r = *runner;
    r.add(kLiveWaitMs, [&r] { saveMainWindow(r, QStringLiteral("01_live")); });
    r.add(kClickWaitMs, [&r] { r.clickPage(QStringLiteral("Устройства")); });
    r.add(kDevicesWaitMs, [&r] { saveMainWindow(r, QStringLiteral("02_devices")); });
    r.add(kClickWaitMs, [&r, scene] { openArchive(r, *scene); });
    r.add(kArchiveWaitMs, [&r] { saveMainWindow(r, QStringLiteral("03_archive")); });
    r.add(kClickWaitMs, [&r] { r.clickPage(QStringLiteral("Просмотр")); });
    r.add(kSettingsOpenWaitMs, [&r, scene] { openSettings(r, *scene); });
    for (int i = 0; i < kSettingsTabs; ++i)
        r.add(i == 0 ? kFirstTabWaitMs : kTabWaitMs,
              [&r, scene, i] { showSettingsTab(r, *scene, i); });
    r.add(kSettingsCloseWaitMs, [scene] {
        if (scene->settings)
            scene->settings->close();
    });
    r.add(kDeviceAddWaitMs, [&r, scene] { showDeviceAdd(r, *scene); });
    r.add(kPropertiesWaitMs, [&r, scene] { showProperties(r, *scene); });
    r.add(kTaskWaitMs, [&r, scene] { showRecordTask(r, *scene); });
    r.add(kExportWaitMs, [&r, scene] { showExport(r, *scene); });
    r.add(kPtzWaitMs, [&r] { showPtz(r); });
    r.add(kLastWaitMs, [] {});
    r.next();
}

} // namespace DocShots
