// The settings window tried as a new administrator would, from the main
// window of a fresh configuration with a two-channel camera on the RTSP test
// peer: change the threshold and the record folder, add an administrator and
// an operator "oper" who may watch channel 2 only, switch protection and
// start at logon on, save. The registry file then holds the values and no
// password text, the autostart entry exists, a restart of the real program
// asks for a login, and "oper", once logged in, sees only that channel. A
// second visit that edits everything and ends with "Отмена" changes no file.
// A screenshot of each tab is kept beside the test program (or in
// VISTORA_SHOT_DIR).

#include "common/ConfigDir.h"
#include "common/LoginAnswer.h"
#include "common/ModalAnswer.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/Channel.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/KeyProtector.h"
#include "core/LoginDialog.h"
#include "core/ProgramRun.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "devices/ScriptedPrompts.h"
#include "fakes/RtspTestServer.h"
#include "settings/Autostart.h"
#include "settings/CamsDialog.h"
#include "settings/SettingsDialog.h"
#include "settings/UserAnswer.h"
#include "shell/MainWindow.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

const QString kBoss = QStringLiteral("boss");
const QString kBossPass = QStringLiteral("Boss-Pass-1");
const QString kOper = QStringLiteral("oper");
const QString kOperPass = QStringLiteral("Oper-Pass-2");
const QString kProtection = QStringLiteral("Защищать программу паролем (вход при запуске)");
const QString kAtLogon = QStringLiteral("Запускать при входе в систему (свёрнутой в трей)");
const QString kThresholdLabel = QStringLiteral("Основной поток с высоты плитки:");
constexpr int kThreshold = 1080;
constexpr int kFirstFrameMs = 30000;
constexpr int kShutdownMs = 10000;
constexpr int kPastSaveTimerMs = 700; // the registry's delayed save would have run by then

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QTableWidget *usersTable(QWidget *dialog)
{
    for (QTableWidget *table : dialog->findChildren<QTableWidget *>()) {
        if (table->columnCount() == 3)
            return table;
    }
    return nullptr;
}

} // namespace

class tst_SettingsScenario : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void administratorSetsUpTheProgram();

private:
    void editAndSave(SettingsDialog *dialog);
    void editAndCancel(SettingsDialog *dialog);
    void operatorSeesOneChannel();

    QTemporaryDir dir;
    QString config;
    QString recordFolder;
    QString deviceId;
    ScriptedPrompts prompts;
    RtspTestServer rtsp{600};
};

void tst_SettingsScenario::initTestCase()
{
    if (!qEnvironmentVariableIsSet("DISPLAY"))
        QSKIP("the program needs a display (run under xvfb-run)");
    QVERIFY(dir.isValid());
    config = dir.filePath(QStringLiteral("config"));
    recordFolder = dir.filePath(QStringLiteral("Записи камер"));
    startAs(QStringLiteral("Vistora"));
    useConfigDir(config);
    Crypto::resetLocalKeyForTests(nullptr); // this directory's own key
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("xdg"))));
    MainWindow::setTrayAvailableForTest(0);
    Theme::apply(*qApp);
    rtsp.addMount(QStringLiteral("/ch1"), QStringLiteral("/h264"));
    rtsp.addMount(QStringLiteral("/ch2"), QStringLiteral("/h264"));
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
}

void tst_SettingsScenario::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

void tst_SettingsScenario::administratorSetsUpTheProgram()
{
    const QString registry = config + QStringLiteral("/vistora.json");
    {
        DeviceStore store;
        store.load(); // as the program starts: a fresh file, its first view
        QVERIFY(store.users.isEmpty());
        DeviceInfo camera;
        camera.name = QStringLiteral("Склад");
        camera.vendor = QStringLiteral("custom");
        camera.host = QStringLiteral("127.0.0.1");
        camera.channels = 2;
        camera.customMain = QStringLiteral("rtsp://127.0.0.1:%1/ch{ch}").arg(rtsp.port());
        deviceId = store.addDevice(camera);
        QVERIFY(store.save());

        MainWindow window(&store);
        window.setPrompts(&prompts);
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QToolButton *settings = nullptr;
        for (QToolButton *button : window.findChildren<QToolButton *>()) {
            if (button->toolTip() == QStringLiteral("Настройки") && button->isVisible())
                settings = button;
        }
        QVERIFY(settings);

        bool saved = false;
        answerNextDialog<SettingsDialog>([&](SettingsDialog *dialog) {
            editAndSave(dialog);
            saved = !dialog->isVisible();
            if (!saved) // refused: the test fails below instead of waiting here
                dialog->reject();
        });
        settings->click();
        QVERIFY2(prompts.of(QStringLiteral("warning")).isEmpty(),
                 qPrintable(prompts.of(QStringLiteral("warning")).value(0).text));
        QVERIFY(saved);

        // The file holds the values, the passwords only as hashes.
        const QByteArray file = fileBytes(registry);
        QVERIFY(!file.contains(kBossPass.toUtf8()));
        QVERIFY(!file.contains(kOperPass.toUtf8()));
        DeviceStore reread;
        QVERIFY(reread.load());
        QCOMPARE(reread.mainStreamThreshold, kThreshold);
        QCOMPARE(reread.recordDirSetting, recordFolder);
        QVERIFY(reread.securityEnabled);
        QCOMPARE(reread.users.size(), 2);
        const DeviceStore::User *oper = reread.user(kOper);
        QVERIFY(oper);
        QCOMPARE(oper->role, QStringLiteral("operator"));
        QVERIFY(!oper->allCams);
        QCOMPARE(oper->cams, QStringList{channelId(deviceId, 2)});
        QCOMPARE(reread.user(kBoss)->role, QStringLiteral("admin"));
        // Start at logon: the entry for this program, with the tray switch.
        QVERIFY(QFile::exists(Autostart::entryPath()));
        QVERIFY(Autostart::enabled());
        QVERIFY(fileBytes(Autostart::entryPath()).contains("--tray"));

        // A second visit edits everything and cancels: no file changes.
        const QByteArray registryBefore = fileBytes(registry);
        const QByteArray iniBefore = fileBytes(QSettings().fileName());
        const QByteArray entryBefore = fileBytes(Autostart::entryPath());
        bool cancelled = false;
        answerNextDialog<SettingsDialog>([&](SettingsDialog *dialog) {
            editAndCancel(dialog);
            cancelled = !dialog->isVisible();
            if (!cancelled)
                dialog->reject();
        });
        settings->click();
        QVERIFY(cancelled);
        QTest::qWait(kPastSaveTimerMs);
        QCOMPARE(fileBytes(registry), registryBefore);
        QCOMPARE(fileBytes(QSettings().fileName()), iniBefore);
        QCOMPARE(fileBytes(Autostart::entryPath()), entryBefore);
        QCOMPARE(store.mainStreamThreshold, kThreshold);
        QCOMPARE(store.users.size(), 2);
    }

    // A restart of the real program asks for a login (declined here: it ends).
    ProgramRun restart(config, {});
    QCOMPARE(restart.exitCode(), 0);
    QVERIFY2(restart.indexOf(QStringLiteral("dialog LoginDialog \"Вход\"")) >= 0,
             qPrintable(restart.report()));
    QCOMPARE(restart.indexOf(QStringLiteral("window MainWindow")), -1);

    operatorSeesOneChannel();
}

// The first visit: every tab photographed, then the edits and "Сохранить".
void tst_SettingsScenario::editAndSave(SettingsDialog *dialog)
{
    auto *tabs = dialog->findChild<QTabWidget *>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 5);

    // General: the threshold, and the record folder through its folder button.
    formField<QSpinBox>(dialog, kThresholdLabel)->setValue(kThreshold);
    QToolButton *pick = nullptr;
    for (QToolButton *button : dialog->findChildren<QToolButton *>()) {
        if (button->toolTip() == QStringLiteral("Выбрать папку") && !pick)
            pick = button; // the first row: records
    }
    QVERIFY(pick);
    prompts.folders.enqueue(recordFolder);
    pick->click();
    QCOMPARE(formField<QLineEdit>(dialog, QStringLiteral("Папка записей:"))->text(),
             QDir::toNativeSeparators(recordFolder));
    buttonWithText<QCheckBox>(dialog, kAtLogon)->setChecked(true);

    // Users: the first one is offered the administrator role; "oper" is an operator.
    answerUser(kBoss, kBossPass, kBossPass);
    buttonWithText(dialog, QStringLiteral("Добавить"))->click();
    answerUser(kOper, kOperPass, kOperPass, QStringLiteral("operator"));
    buttonWithText(dialog, QStringLiteral("Добавить"))->click();
    QTableWidget *users = usersTable(dialog);
    QCOMPARE(users->rowCount(), 2);
    QCOMPARE(users->item(0, 1)->text(), QStringLiteral("Администратор"));
    users->selectRow(1);
    answerNextDialog<CamsDialog>([](CamsDialog *cams) {
        buttonWithText(cams, QStringLiteral("Видео: снять"))->click();
        buttonWithText(cams, QStringLiteral("Архив: снять"))->click();
        auto *tree = cams->findChild<QTreeWidget *>();
        QTreeWidgetItem *second = tree->topLevelItem(0)->child(1);
        second->setCheckState(1, Qt::Checked);
        second->setCheckState(2, Qt::Checked);
        buttonWithText(cams, QStringLiteral("Сохранить"))->click();
    });
    buttonWithText(dialog, QStringLiteral("Камеры…"))->click();
    QCOMPARE(users->item(1, 2)->text(), QStringLiteral("видео: 1 из 2, архив: 1 из 2"));
    buttonWithText<QCheckBox>(dialog, kProtection)->setChecked(true);

    const QStringList shots = {QStringLiteral("settings_general.png"),
                               QStringLiteral("settings_monitors.png"),
                               QStringLiteral("settings_web.png"),
                               QStringLiteral("settings_users.png"),
                               QStringLiteral("settings_about.png")};
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        const QString path = ScreenShot::save(dialog->grab().toImage(), shots.at(tab));
        QVERIFY(!path.isEmpty());
        qInfo("screenshot: %s", qPrintable(path));
    }
    buttonWithText(dialog, QStringLiteral("Сохранить"))->click();
}

// The second visit: edits on every page, then "Отмена".
void tst_SettingsScenario::editAndCancel(SettingsDialog *dialog)
{
    formField<QSpinBox>(dialog, kThresholdLabel)->setValue(360);
    formField<QLineEdit>(dialog, QStringLiteral("Папка снимков:"))
        ->setText(dir.filePath(QStringLiteral("другое")));
    buttonWithText<QCheckBox>(dialog, kAtLogon)->setChecked(false);
    answerUser(QStringLiteral("guest"), QStringLiteral("1234"), QStringLiteral("1234"),
               QStringLiteral("operator"));
    buttonWithText(dialog, QStringLiteral("Добавить"))->click();
    QCOMPARE(usersTable(dialog)->rowCount(), 3);
    usersTable(dialog)->selectRow(1);
    answerNextDialog<CamsDialog>([](CamsDialog *cams) {
        buttonWithText(cams, QStringLiteral("Видео: все"))->click();
        buttonWithText(cams, QStringLiteral("Сохранить"))->click();
    });
    buttonWithText(dialog, QStringLiteral("Камеры…"))->click();
    buttonWithText<QCheckBox>(dialog, kProtection)->setChecked(false);
    buttonWithText(dialog, QStringLiteral("Отмена"))->click();
}

// After the restart: "oper" logs in and sees the one channel, which plays.
void tst_SettingsScenario::operatorSeesOneChannel()
{
    DeviceStore store;
    QVERIFY(store.load());
    QVERIFY(!store.blocked);
    LoginDialog login(&store, QStringLiteral("Вход"), false, nullptr);
    answerNextDialog<LoginDialog>(
        [](LoginDialog *dialog) { logInAs(dialog, kOper, kOperPass); });
    QCOMPARE(login.exec(), int(QDialog::Accepted));
    QCOMPARE(login.user, kOper);

    MainWindow window(&store);
    window.setPrompts(&prompts);
    window.setUser(login.user, login.role);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tree = livePage(&window)->findChild<DeviceTree *>();
    auto *grid = livePage(&window)->findChild<VideoGrid *>();
    auto *pages = window.findChild<QStackedWidget *>();
    QVERIFY(tree && grid && pages);
    QTreeWidgetItem *device = tree->deviceItem(deviceId);
    QVERIFY(device);
    QCOMPARE(device->text(0), QStringLiteral("Склад  (1)"));
    QCOMPARE(device->childCount(), 1);
    QCOMPARE(device->child(0)->data(0, DeviceTree::kIdRole).toString(), channelId(deviceId, 2));
    QVERIFY(!store.visible(channelId(deviceId, 1), DeviceStore::AnyRight));

    // That channel plays from the tree.
    pages->setCurrentIndex(0);
    tree->setFocus();
    tree->setCurrentItem(device);
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(grid->tiles.at(0).camId, channelId(deviceId, 2));
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder && grid->tiles.at(0).decoder->frameSeq > 0,
                             kFirstFrameMs);
}

QTEST_MAIN(tst_SettingsScenario)
#include "tst_SettingsScenario.moc"
