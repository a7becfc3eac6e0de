#include "FakeScreen.h"

#include "common/ConfigDir.h"
#include "common/FakeGpu.h"
#include "common/FakeWebServer.h"
#include "common/LoginAnswer.h"
#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/ErrorText.h"
#include "core/StreamLog.h"
#include "devices/ScriptedPrompts.h"
#include "settings/SettingsDialog.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"
#include "shell/MonitorWindow.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtTest>
#include <private/qfont_p.h>
#include <private/qguiapplication_p.h>

#include <cerrno>
#include <memory>

namespace {

const QString kBoss = QStringLiteral("boss");
const QString kBossPass = QStringLiteral("boss-pass");
const QString kOleg = QStringLiteral("oleg");
const QString kMain = QStringLiteral("DP-1");
const QString kSide = QStringLiteral("HDMI-2");
constexpr int kShutdownMs = 10000;
// A question still open this long after the end was asked for is closed by
// the test, so that a window that ignores the end fails instead of hanging.
constexpr int kUnansweredMs = 5000;

QScreen *screenNamed(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen->name() == name)
            return screen;
    }
    return nullptr;
}

int screenNumber(const QString &name)
{
    return QGuiApplication::screens().indexOf(screenNamed(name)) + 1;
}

} // namespace

// The main window with additional screens plugged in and out, the settings
// hand-off, the web start rules and the exit gates.
class tst_MainWindowMonitors : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void recordOpensWindowAndFollowsItsScreen();
    void viewsShownElsewhereAreTaken();
    void closingByUserOrByProgram();
    void screensMenu();
    void settingsAppliedAfterAccept();
    void webRestartsOnlyWhenItsSettingsChange();
    void closeToTrayAsksNothing();
    void exitGates();
    void exitPasswordAskedAgain_data();
    void exitPasswordAskedAgain();
    void destructiveQuestionsRefuseOnKeys_data();
    void destructiveQuestionsRefuseOnKeys();
    void failedSaveAtExitOffersRetry();
    void failedSaveQuestionEscapeKeepsRunning();
    void failedSettingsFileAtExitIsAsked();
    void endRequestedDuringAnExitQuestion_data();
    void endRequestedDuringAnExitQuestion();
    void cancelledSessionEndKeepsTheGuards();

private:
    MainWindow *makeWindow();
    DeviceStore::MonitorCfg record(const QString &screen) const;
    void useUsers();
    void addCamera();
    VideoGrid *recordOneCamera(MainWindow *w);
    void blockRegistry();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<MainWindow> window;
    ScriptedPrompts prompts;
    QString mainView;
    QString secondView;
    FakeScreen *side = nullptr;
};

void tst_MainWindowMonitors::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
    MainWindow::setTrayAvailableForTest(0);
    // The main window lands on the primary screen; the side screen is a
    // 1920×1080 monitor at 150 %.
    FakeScreen::plug(kMain, QRect(0, 0, 1920, 1080), true);
}

void tst_MainWindowMonitors::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    useConfigDir(dir->path());
    MainWindow::setCloseToTray(false);
    store = std::make_unique<DeviceStore>();
    mainView = store->addView(QStringLiteral("Основной"), QStringLiteral("2x2"));
    secondView = store->addView(QStringLiteral("Стена"), QStringLiteral("3x3"));
    store->currentView = mainView;
    prompts.shown.clear();
    prompts.answers.clear();
    prompts.confirmations.clear();
    side = FakeScreen::plug(kSide, QRect(1920, 0, 1280, 720), false, 1.5);
}

void tst_MainWindowMonitors::cleanup()
{
    window.reset();
    clearQuitRequest(); // the exits of a test leave no quit behind for the next
    store.reset();
    if (screenNamed(kSide))
        FakeScreen::unplug(side);
    side = nullptr;
    MainWindow::setTrayAvailableForTest(0);
    StreamLog::resetForTest();
    dir.reset();
}

void tst_MainWindowMonitors::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
    // The offscreen platform's glyph caches hold GL objects; dropped after the
    // application is gone they crash, so they go while it still runs.
    QFontCache::instance()->clear();
}

MainWindow *tst_MainWindowMonitors::makeWindow()
{
    store->mainScreen = kMain; // the start moves the window there
    window = std::make_unique<MainWindow>(store.get());
    window->setPrompts(&prompts);
    window->show();
    QCoreApplication::processEvents(); // the start-up single shots
    return window.get();
}

DeviceStore::MonitorCfg tst_MainWindowMonitors::record(const QString &screen) const
{
    const DeviceStore::MonitorCfg *found = store->monitor(screen);
    return found ? *found : DeviceStore::MonitorCfg();
}

void tst_MainWindowMonitors::useUsers()
{
    store->users = {Auth::makeUser(kBoss, QStringLiteral("admin"), kBossPass),
                    Auth::makeUser(kOleg, QStringLiteral("operator"), QStringLiteral("o"))};
    store->securityEnabled = true;
}

// A camera whose manual recordings go to the test's folder.
void tst_MainWindowMonitors::addCamera()
{
    DeviceInfo camera;
    camera.id = QStringLiteral("cam");
    camera.name = QStringLiteral("cam");
    camera.vendor = QStringLiteral("custom");
    camera.channels = 1;
    camera.customMain = QStringLiteral("rtsp://127.0.0.1:9/none");
    store->addDevice(camera);
    store->recordDirSetting = dir->filePath(QStringLiteral("rec"));
}

// A manual recording of that camera on the main grid's first tile.
VideoGrid *tst_MainWindowMonitors::recordOneCamera(MainWindow *w)
{
    VideoGrid *grid = livePage(w)->findChild<VideoGrid *>();
    grid->assignCamera(0, QStringLiteral("cam/1"));
    grid->toggleRecording(0);
    return grid;
}

// The registry file's folder is a regular file: every save fails.
void tst_MainWindowMonitors::blockRegistry()
{
    QFile blocker(dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    store->path = dir->filePath(QStringLiteral("file/vistora.json"));
}

void tst_MainWindowMonitors::recordOpensWindowAndFollowsItsScreen()
{
    store->setMonitor({kSide, QString(), secondView, true});
    store->setMonitor({QStringLiteral("DP-9"), QString(), QString(), true}); // not plugged in
    MainWindow *w = makeWindow();
    QCOMPARE(w->windowHandle()->screen()->name(), kMain);

    QPointer<MonitorWindow> wall = w->monitorWindow(kSide);
    QVERIFY(wall);
    QCOMPARE(wall->viewId, secondView);
    QCOMPARE(wall->windowHandle()->screen()->name(), kSide);
    // Device pixels, not the logical 1280×720.
    QCOMPARE(wall->titleLabel->text(), QStringLiteral("Монитор: ACME View HDMI-2 · 1920×1080"));
    QCOMPARE(record(kSide).title, QStringLiteral("ACME View HDMI-2 · 1920×1080"));
    QVERIFY(!w->monitorWindow(QStringLiteral("DP-9")));
    QVERIFY(record(QStringLiteral("DP-9")).autoOpen);

    // Unplugged: the window closes, the record still opens it at the next start.
    FakeScreen::unplug(side);
    QTRY_VERIFY(!wall);
    QVERIFY(!w->monitorWindow(kSide));
    QVERIFY(record(kSide).autoOpen);
    QCOMPARE(record(kSide).view, secondView);

    // Plugged in again: back on its view.
    side = FakeScreen::plug(kSide, QRect(1920, 0, 1280, 720), false, 1.5);
    QTRY_VERIFY(w->monitorWindow(kSide));
    QCOMPARE(w->monitorWindow(kSide)->viewId, secondView);

    // A record of the main window's screen never gets a window.
    store->setMonitor({kMain, QString(), secondView, true});
    w->applyMonitorConfig();
    QVERIFY(!w->monitorWindow(kMain));
    // A record switched off closes its window, by the program.
    store->setMonitor({kSide, QString(), secondView, false});
    w->applyMonitorConfig();
    QTRY_VERIFY(!w->monitorWindow(kSide));
}

void tst_MainWindowMonitors::viewsShownElsewhereAreTaken()
{
    MainWindow *w = makeWindow();
    FakeScreen *third = FakeScreen::plug(QStringLiteral("DP-3"), QRect(3840, 0, 800, 600));

    // The main window's view is not given away: the wall gets a new one.
    const int viewsBefore = store->views.size();
    w->openMonitor(screenNamed(kSide), mainView);
    MonitorWindow *wall = w->monitorWindow(kSide);
    QVERIFY(wall);
    QCOMPARE(store->views.size(), viewsBefore + 1);
    const ViewInfo *made = store->view(wall->viewId);
    QVERIFY(made);
    QCOMPARE(made->name, QStringLiteral("Монитор %1").arg(screenNumber(kSide)));
    QCOMPARE(made->layout, QStringLiteral("2x2"));

    w->openMonitor(screenNamed(QStringLiteral("DP-3")), secondView);
    MonitorWindow *other = w->monitorWindow(QStringLiteral("DP-3"));
    QVERIFY(other);
    QCOMPARE(other->viewId, secondView);
    QVERIFY(w->viewBusy(secondView, kSide));
    QVERIFY(!w->viewBusy(secondView, QStringLiteral("DP-3")));
    // A view another window shows cannot be taken either.
    QCOMPARE(w->freeViewFor(kSide, secondView).isEmpty(), false);
    QVERIFY(w->freeViewFor(kSide, secondView) != secondView);

    // In the first wall's list, the main window's and the other wall's views
    // are disabled and marked; its own is plain.
    auto *model = qobject_cast<QStandardItemModel *>(wall->viewBox->model());
    QVERIFY(model);
    const auto entry = [wall, model](const QString &id) {
        return model->item(wall->viewBox->findData(id));
    };
    QCOMPARE(entry(mainView)->text(), QStringLiteral("Основной (открыт в другом окне)"));
    QVERIFY(!entry(mainView)->isEnabled());
    QCOMPARE(entry(secondView)->text(), QStringLiteral("Стена (открыт в другом окне)"));
    QVERIFY(!entry(secondView)->isEnabled());
    QCOMPARE(entry(wall->viewId)->text(), made->name);
    QVERIFY(entry(wall->viewId)->isEnabled());

    w->closeMonitor(QStringLiteral("DP-3"), true);
    QTRY_VERIFY(!w->monitorWindow(QStringLiteral("DP-3")));
    FakeScreen::unplug(third);

    // F11 in a wall is the wall's full screen, not the main window's.
    QApplication::setActiveWindow(wall);
    QTest::keyClick(wall, Qt::Key_F11);
    QVERIFY(wall->isFullScreen());
    QVERIFY(!w->isFullScreen());
    QApplication::setActiveWindow(w);
    QTest::keyClick(w, Qt::Key_F11);
    QVERIFY(w->isFullScreen());
}

void tst_MainWindowMonitors::closingByUserOrByProgram()
{
    MainWindow *w = makeWindow();
    w->openMonitor(screenNamed(kSide), secondView);
    QPointer<MonitorWindow> wall = w->monitorWindow(kSide);
    QVERIFY(wall);
    QVERIFY(record(kSide).autoOpen);

    // The program closes it (screen gone, exit): the record keeps autoOpen.
    w->closeMonitor(kSide, true);
    QTRY_VERIFY(!wall);
    QVERIFY(record(kSide).autoOpen);
    QCOMPARE(record(kSide).view, secondView);

    // The operator closes it: it does not come back at the next start.
    w->openMonitor(screenNamed(kSide), QString());
    wall = w->monitorWindow(kSide);
    QVERIFY(wall);
    QCOMPARE(wall->viewId, secondView); // the record's view
    wall->close();
    QTRY_VERIFY(!wall);
    QVERIFY(!w->monitorWindow(kSide));
    QVERIFY(!record(kSide).autoOpen);
    QCOMPARE(record(kSide).view, secondView);
}

void tst_MainWindowMonitors::screensMenu()
{
    MainWindow *w = makeWindow();
    QMenu menu;
    w->fillScreensMenu(&menu);
    const QString mainText = QStringLiteral("Монитор %1: ACME View DP-1 · 1920×1080 — главное окно")
                                 .arg(screenNumber(kMain));
    QAction *mainEntry = actionNamed(&menu, mainText);
    QVERIFY2(mainEntry, qPrintable(mainText));
    QVERIFY(!mainEntry->isEnabled());
    const QString sideText =
        QStringLiteral("Монитор %1: ACME View HDMI-2 · 1920×1080").arg(screenNumber(kSide));
    QAction *sideEntry = actionNamed(&menu, sideText);
    QVERIFY(sideEntry);
    QVERIFY(sideEntry->isCheckable());
    QVERIFY(!sideEntry->isChecked());
    QVERIFY(!actionNamed(&menu, QStringLiteral("Подключён один монитор")));
    QCOMPARE(menu.actions().last()->text(), QStringLiteral("Настроить мониторы…"));

    sideEntry->trigger();
    QVERIFY(w->monitorWindow(kSide));
    QVERIFY(record(kSide).autoOpen);

    w->fillScreensMenu(&menu);
    sideEntry = actionNamed(&menu, sideText);
    QVERIFY(sideEntry->isChecked());
    const QString view = w->monitorWindow(kSide)->viewId;
    sideEntry->trigger(); // unchecked: closed, and not opened at the next start
    QTRY_VERIFY(!w->monitorWindow(kSide));
    QVERIFY(!record(kSide).autoOpen);
    QCOMPARE(record(kSide).view, view);
}

void tst_MainWindowMonitors::settingsAppliedAfterAccept()
{
    FakeGpu gpu; // the decoding box can be changed; no camera plays here
    store->users = {Auth::makeUser(kOleg, QStringLiteral("operator"), QStringLiteral("o")),
                    Auth::makeUser(kBoss, QStringLiteral("admin"), kBossPass)};
    store->securityEnabled = false; // users exist but are switched off
    MainWindow *w = makeWindow();
    auto *userButton = w->findChild<HeaderBar *>()->userButton;
    QVERIFY(userButton->isHidden());

    // Users switched on in the settings with nobody logged in: the first
    // administrator of the list becomes the current user.
    store->hwDecode = QStringLiteral("auto");
    answerNextDialog<SettingsDialog>([](SettingsDialog *dialog) {
        buttonWithText<QCheckBox>(dialog,
                                  QStringLiteral("Защищать программу паролем (вход при запуске)"))
            ->setChecked(true);
        for (QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
            if (box->text().startsWith(QStringLiteral("Декодирование на видеокарте")))
                box->setChecked(false);
        }
        dialog->accept();
        if (dialog->isVisible())
            dialog->reject(); // refused: the warning is checked below
    });
    w->openSettings(false, false);
    QCOMPARE(prompts.of(QStringLiteral("warning")).size(), 0);
    QCOMPARE(userButton->text(), kBoss);
    QVERIFY(w->isAdmin());
    QVERIFY(!StreamManager::instance()->hwEnabled.load());

    // A cancelled window changes nothing.
    answerNextDialog<SettingsDialog>([](SettingsDialog *dialog) { dialog->reject(); });
    w->openSettings(false, true);
    QCOMPARE(userButton->text(), kBoss);

    // The logged-in user deleted in the settings: no user, no role.
    answerNextDialog<SettingsDialog>([this](SettingsDialog *dialog) {
        store->users = {Auth::makeUser(kOleg, QStringLiteral("operator"), QStringLiteral("o"))};
        dialog->accept();
        if (dialog->isVisible())
            dialog->reject(); // refused: the warning is checked below
    });
    w->openSettings(true, false);
    QCOMPARE(prompts.of(QStringLiteral("warning")).size(), 0);
    QVERIFY(userButton->isHidden());
    QVERIFY(!w->isAdmin());

    // Not an administrator: the window does not open (it would wait here).
    w->openSettings(false, false);
    QVERIFY(!QApplication::activeModalWidget());
    StreamManager::instance()->hwEnabled.store(true);
}

void tst_MainWindowMonitors::webRestartsOnlyWhenItsSettingsChange()
{
    StreamLog::init(false);
    QSettings settings;
    settings.setValue(QStringLiteral("web/enabled"), true);
    settings.setValue(QStringLiteral("web/port"), 8123);
    settings.setValue(QStringLiteral("web/pfxPass"), QStringLiteral("enc1:AAAA"));
    window = std::make_unique<MainWindow>(store.get());
    window->setPrompts(&prompts);
    auto *web = new FakeWebServer(store.get());
    window->setWebServer(web);
    QCoreApplication::processEvents(); // the start-up call
    QCOMPARE(web->starts, 1);
    QVERIFY(web->running);

    window->applyWebSettings(true); // nothing changed: left running
    QCOMPARE(web->starts, 1);

    struct Change {
        const char *key;
        QVariant value;
    };
    const QVector<Change> changes{{"web/port", 8124},
                                  {"web/https", false},
                                  {"web/pfx", QStringLiteral("/etc/site.pfx")},
                                  {"web/pfxPass", QStringLiteral("enc1:BBBB")}};
    int starts = 1;
    for (const Change &change : changes) {
        settings.setValue(QLatin1String(change.key), change.value);
        window->applyWebSettings(true);
        QVERIFY2(web->starts == ++starts, change.key);
        window->applyWebSettings(true);
        QVERIFY2(web->starts == starts, change.key);
    }

    // A failed start is logged, shown only when interactive, and tried again.
    web->fail = true;
    settings.setValue(QStringLiteral("web/port"), 8125);
    window->applyWebSettings(false);
    QVERIFY(prompts.shown.isEmpty());
    window->applyWebSettings(true);
    QCOMPARE(web->starts, starts + 2);
    QCOMPARE(prompts.of(QStringLiteral("warning")).size(), 1);

    settings.setValue(QStringLiteral("web/enabled"), false);
    window->applyWebSettings(true);
    QVERIFY(web->stops > 0);
    QVERIFY(!web->running);
}

void tst_MainWindowMonitors::closeToTrayAsksNothing()
{
    MainWindow::setTrayAvailableForTest(1);
    MainWindow::setCloseToTray(true);
    useUsers();
    store->exitNeedsAdmin = true;
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    w->openMonitor(screenNamed(kSide), secondView);
    MonitorWindow *wall = w->monitorWindow(kSide);

    w->close();
    QVERIFY(!w->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(prompts.shown.isEmpty());
    // The wall waits hidden, its streams dropped, until the window returns.
    QVERIFY(w->monitorWindow(kSide) == wall);
    QVERIFY(!wall->isVisible());
    QVERIFY(wall->grid->isSuspended());
}

void tst_MainWindowMonitors::exitGates()
{
    useUsers();
    store->exitNeedsAdmin = true;
    addCamera();
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    w->openMonitor(screenNamed(kSide), secondView);
    QPointer<MonitorWindow> wall = w->monitorWindow(kSide);
    VideoGrid *grid = recordOneCamera(w);
    QCOMPARE(grid->recordingCount(), 1);

    // The administrator's password, cancelled: nothing happens.
    int logins = 0;
    answerNextDialog<LoginDialog>([&logins](LoginDialog *dialog) {
        ++logins;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Выход из программы"));
        dialog->reject();
    });
    w->close();
    QCOMPARE(logins, 1);
    QVERIFY(w->isVisible());
    QVERIFY(prompts.shown.isEmpty());

    // Given, then the recording question refused: still running, recording.
    answerNextDialog<LoginDialog>([&logins](LoginDialog *dialog) {
        ++logins;
        logInAs(dialog, kBoss, kBossPass);
    });
    w->close();
    QCOMPARE(logins, 2);
    QVERIFY(w->isVisible());
    QVERIFY(wall);
    QCOMPARE(grid->recordingCount(), 1);
    const QVector<ScriptedPrompts::Shown> asked = prompts.of(QStringLiteral("confirm"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.at(0).title, QStringLiteral("Выход"));
    QCOMPARE(asked.at(0).text, QStringLiteral("Идёт ручная запись (1). Остановить запись и выйти?"));

    // Again: the password is not asked a second time; yes stops and leaves.
    QTimer *unexpected = answerNextDialog<LoginDialog>([&logins](LoginDialog *dialog) {
        ++logins;
        dialog->reject();
    });
    prompts.confirmations.enqueue(true);
    w->resize(1000, 700);
    w->close();
    QCOMPARE(logins, 2);
    QVERIFY(!w->isVisible());
    QCOMPARE(grid->recordingCount(), 0);
    QTRY_VERIFY(!wall);
    QVERIFY(record(kSide).autoOpen); // closed by the program

    // Geometry, splitter, main screen and view are saved, the registry now.
    QSettings settings;
    QVERIFY(!settings.value(QStringLiteral("window/geometry")).toByteArray().isEmpty());
    QVERIFY(!settings.value(QStringLiteral("window/splitter")).toByteArray().isEmpty());
    DeviceStore reread;
    reread.load();
    QCOMPARE(reread.mainScreen, kMain);
    QCOMPARE(reread.currentView, mainView);
    QVERIFY(reread.monitor(kSide) && reread.monitor(kSide)->autoOpen);
    delete unexpected;
}

// The exit's password spares the one who gave it a second ask after a
// refused later question, not whoever comes to the program next: after a
// lock (even one the same administrator opens), another user's login, or a
// hide into the tray (which asks for a login at the next show), the tray's
// "Выход" asks for it again.
void tst_MainWindowMonitors::exitPasswordAskedAgain_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("lock") << QStringLiteral("lock");
    QTest::newRow("user switch") << QStringLiteral("switch");
    QTest::newRow("hidden in the tray") << QStringLiteral("tray");
}

void tst_MainWindowMonitors::exitPasswordAskedAgain()
{
    QFETCH(QString, change);
    useUsers();
    store->exitNeedsAdmin = true;
    addCamera();
    if (change == QStringLiteral("tray"))
        MainWindow::setTrayAvailableForTest(1);
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    VideoGrid *grid = recordOneCamera(w);

    // Given, then the recording question refused.
    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { logInAs(dialog, kBoss, kBossPass); });
    w->quitApp();
    QVERIFY(w->isVisible());
    QCOMPARE(prompts.of(QStringLiteral("confirm")).size(), 1);

    if (change == QStringLiteral("lock")) {
        answerNextDialog<LoginDialog>(
            [](LoginDialog *dialog) { logInAs(dialog, kBoss, kBossPass); });
        w->lockScreen();
        QCOMPARE(w->currentUser(), kBoss);
    } else if (change == QStringLiteral("switch")) {
        answerNextDialog<LoginDialog>(
            [](LoginDialog *dialog) { logInAs(dialog, kOleg, QStringLiteral("o")); });
        w->switchUser();
        QCOMPARE(w->currentUser(), kOleg);
    } else {
        w->hideToTray();
        QVERIFY(!w->isVisible());
    }

    QString asked;
    const QPointer<QTimer> password = answerNextDialog<LoginDialog>([&asked](LoginDialog *dialog) {
        asked = dialog->windowTitle();
        dialog->reject();
    });
    w->quitApp();
    delete password.data();
    QCOMPARE(asked, QStringLiteral("Выход из программы"));
    QCOMPARE(prompts.of(QStringLiteral("confirm")).size(), 1); // refused at the password
    QCOMPARE(grid->recordingCount(), 1);
    grid->stopAllRecordings();
}

// Enter (or Return) takes the default button, Escape the escape button:
// neither may confirm stopping the recordings or deleting a view.
void tst_MainWindowMonitors::destructiveQuestionsRefuseOnKeys_data()
{
    QTest::addColumn<bool>("exiting");
    QTest::addColumn<int>("key");
    QTest::newRow("exit, Return") << true << int(Qt::Key_Return);
    QTest::newRow("exit, Enter") << true << int(Qt::Key_Enter);
    QTest::newRow("exit, Escape") << true << int(Qt::Key_Escape);
    QTest::newRow("delete view, Return") << false << int(Qt::Key_Return);
    QTest::newRow("delete view, Escape") << false << int(Qt::Key_Escape);
}

void tst_MainWindowMonitors::destructiveQuestionsRefuseOnKeys()
{
    QFETCH(bool, exiting);
    QFETCH(int, key);
    addCamera();
    MainWindow *w = makeWindow();
    w->setPrompts(nullptr); // the message boxes themselves
    VideoGrid *grid = recordOneCamera(w);
    QCOMPARE(grid->recordingCount(), 1);

    QString asked;
    QStringList buttons;
    const QPointer<QTimer> watch =
        answerNextDialog<QMessageBox>([&asked, &buttons, key](QMessageBox *box) {
            asked = box->text();
            for (QAbstractButton *button : box->buttons())
                buttons << button->text();
            QTest::keyClick(box, Qt::Key(key));
        });
    if (exiting) {
        QVERIFY(!w->close());
        QCOMPARE(asked, QStringLiteral("Идёт ручная запись (1). Остановить запись и выйти?"));
        QVERIFY(w->isVisible());
        QCOMPARE(grid->recordingCount(), 1);
    } else {
        auto *viewsButton = w->findChild<QToolButton *>(QStringLiteral("ViewsButton"));
        viewsButton->menu()->actions().at(2)->trigger();
        QCOMPARE(asked, QStringLiteral("Удалить вид «Основной»?"));
        QCOMPARE(store->views.size(), 2);
        QCOMPARE(store->currentView, mainView);
    }
    buttons.sort();
    QCOMPARE(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет")}));
    delete watch.data();
    grid->stopAllRecordings();
}

void tst_MainWindowMonitors::failedSaveAtExitOffersRetry()
{
    MainWindow *w = makeWindow();
    w->openMonitor(screenNamed(kSide), secondView);
    QPointer<MonitorWindow> wall = w->monitorWindow(kSide);
    const QString registry = store->path;
    blockRegistry();

    // Retried once, then cancelled: the close is refused and everything runs on.
    prompts.answers.enqueue(0);
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QVERIFY(wall && wall->isVisible());
    QVERIFY(w->monitorWindow(kSide) == wall);
    QVector<ScriptedPrompts::Shown> asked = prompts.of(QStringLiteral("question"));
    QCOMPARE(asked.size(), 2);
    QVERIFY(asked.at(0).text.startsWith(QStringLiteral("Не удалось сохранить настройки устройств: ")));
    QVERIFY(asked.at(0).text.size() > 45); // the reason is named
    QCOMPARE(asked.at(0).choices.at(0).text, QStringLiteral("Повторить"));
    QCOMPARE(asked.at(0).choices.at(1).text, QStringLiteral("Выйти без сохранения"));
    QCOMPARE(asked.at(0).defaultChoice, 0);

    // The folder comes back: the next exit saves what this session changed.
    store->path = registry;
    const QString added = store->addView(QStringLiteral("Новый"), QStringLiteral("1x1"));
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    QTRY_VERIFY(!wall);
    DeviceStore reread;
    QVERIFY(reread.load());
    QVERIFY(reread.view(added));
    QVERIFY(reread.monitor(kSide) && reread.monitor(kSide)->autoOpen);
    QCOMPARE(prompts.of(QStringLiteral("question")).size(), 2);
}

// Escape on the failed-save question is Cancel; only "Выйти без
// сохранения" leaves without saving.
void tst_MainWindowMonitors::failedSaveQuestionEscapeKeepsRunning()
{
    MainWindow *w = makeWindow();
    w->setPrompts(nullptr);
    blockRegistry();

    QString asked;
    const QPointer<QTimer> escape = answerNextDialog<QMessageBox>([&asked](QMessageBox *box) {
        asked = box->text();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    QVERIFY(!w->close());
    QVERIFY(asked.startsWith(QStringLiteral("Не удалось сохранить настройки устройств: ")));
    QVERIFY(w->isVisible());
    delete escape.data();

    const QPointer<QTimer> leave = answerNextDialog<QMessageBox>([](QMessageBox *box) {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QStringLiteral("Выйти без сохранения"))
                button->click();
        }
    });
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    delete leave.data();
}

// The window's size and side panel go into the settings file at exit: one
// that cannot be written is asked about as the registry is.
void tst_MainWindowMonitors::failedSettingsFileAtExitIsAsked()
{
    MainWindow *w = makeWindow();
    QVERIFY(QDir(dir->filePath(QStringLiteral("Vistora"))).removeRecursively());
    QFile blocker(dir->filePath(QStringLiteral("Vistora")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    prompts.answers.enqueue(0);
    prompts.answers.enqueue(1); // retried, then left without saving
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    const QVector<ScriptedPrompts::Shown> asked = prompts.of(QStringLiteral("question"));
    QCOMPARE(asked.size(), 2);
    QCOMPARE(
        asked.at(0).text,
        QStringLiteral("Не удалось сохранить настройки устройств: файл %1 не записан: %2\n\n"
                       "Изменения этого сеанса будут потеряны, если выйти сейчас.")
            .arg(QDir::toNativeSeparators(dir->filePath(QStringLiteral("Vistora/Vistora.ini"))),
                 ErrorText::system(ENOTDIR)));
    DeviceStore reread; // the registry itself was written
    QVERIFY(reread.load());
    QCOMPARE(reread.mainScreen, kMain);
}

// The system's end (a termination signal) while an exit question waits for an
// answer: the question goes away unanswered, and the exit goes on without
// the questions after it, stopping the recordings and saving what it saves.
void tst_MainWindowMonitors::endRequestedDuringAnExitQuestion_data()
{
    QTest::addColumn<QString>("question");
    QTest::newRow("administrator password") << QStringLiteral("Выход из программы");
    QTest::newRow("manual recording") << QStringLiteral("Идёт ручная запись");
    QTest::newRow("failed save") << QStringLiteral("Не удалось сохранить");
}

void tst_MainWindowMonitors::endRequestedDuringAnExitQuestion()
{
    QFETCH(QString, question);
    const bool password = question == QStringLiteral("Выход из программы");
    const bool saveFails = question == QStringLiteral("Не удалось сохранить");
    if (password) {
        useUsers();
        store->exitNeedsAdmin = true;
    }
    addCamera();
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    w->setPrompts(nullptr); // the message boxes themselves
    VideoGrid *grid = recordOneCamera(w);
    if (saveFails) {
        grid->stopAllRecordings();
        blockRegistry();
    }

    QStringList asked;
    const auto endWhileAsked = [&asked, w](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        asked << (box ? box->text() : dialog->windowTitle());
        w->endSession();
    };
    QTimer *watch = password ? answerNextDialog<LoginDialog>(endWhileAsked)
                             : answerNextDialog<QMessageBox>(endWhileAsked);
    QTimer unanswered;
    unanswered.setSingleShot(true);
    connect(&unanswered, &QTimer::timeout, [] {
        if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    unanswered.start(kUnansweredMs);
    const bool closed = w->close();
    unanswered.stop();
    clearQuitRequest();
    if (!asked.isEmpty())
        QVERIFY(watch); // answered, so it deleted itself
    else
        delete watch;

    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().startsWith(question), qPrintable(asked.first()));
    QVERIFY(closed);
    QVERIFY(!w->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(grid->recordingCount(), 0);
    if (!saveFails) {
        DeviceStore reread;
        QVERIFY(reread.load());
        QCOMPARE(reread.mainScreen, kMain);
    }
}

// A desktop session end that the desktop cancels: the program goes on as
// before it, closing to the tray and asking the exit's questions.
void tst_MainWindowMonitors::cancelledSessionEndKeepsTheGuards()
{
    MainWindow::setTrayAvailableForTest(1);
    useUsers();
    store->exitNeedsAdmin = true;
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    QGuiApplicationPrivate::instance()->commitData(); // nothing closes: nobody may be asked

    MainWindow::setCloseToTray(true);
    w->close();
    QVERIFY(!w->isVisible()); // hidden to the tray
    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { logInAs(dialog, kBoss, kBossPass); });
    w->showFromTray();
    QTRY_VERIFY(w->isVisible());

    MainWindow::setCloseToTray(false);
    int logins = 0;
    answerNextDialog<LoginDialog>([&logins](LoginDialog *dialog) {
        ++logins;
        dialog->reject();
    });
    QVERIFY(!w->close());
    QCOMPARE(logins, 1);
    QVERIFY(w->isVisible());
}

QTEST_MAIN(tst_MainWindowMonitors)
#include "tst_MainWindowMonitors.moc"
