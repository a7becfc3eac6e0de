#include "SilentDevice.h"

#include "common/ConfigDir.h"
#include "common/LoginAnswer.h"
#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "core/Auth.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "devices/ScriptedPrompts.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QQueue>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <optional>

namespace {

const QString kBoss = QStringLiteral("boss");
const QString kBossPass = QStringLiteral("boss-pass");
const QString kOleg = QStringLiteral("oleg");
const QString kOlegPass = QStringLiteral("o");

qint64 g_now = 0;
qint64 fakeNow()
{
    return g_now;
}

} // namespace

class tst_MainWindowBar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void newRenameDeleteViews();
    void switchingSavesCellsAndStreams();
    void layoutNames_data();
    void layoutNames();
    void togglesStoreTheirChoice();
    void operatorLeavesDevicesPage();
    void autoLockAfterIdleTime();
    void switchUserKeepsUserOnCancel();
    void closeHidesToTrayOrSaves();
    void fullScreenAndPanel();

private:
    MainWindow *makeWindow();
    QVector<QAbstractButton *> checkedQuick(MainWindow *w) const;
    void useUsers();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<MainWindow> window;
    ScriptedPrompts prompts;
    QQueue<std::optional<QString>> texts; // answers of the text prompt
    QStringList asked;                    // titles of the text prompts shown
};

void tst_MainWindowBar::initTestCase()
{
    startAs(QStringLiteral("VistoraBar"));
}

void tst_MainWindowBar::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    useConfigDir(dir->path());
    store = std::make_unique<DeviceStore>();
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.41"), 2));
    const QString first = store->addView(QStringLiteral("Первый"), QStringLiteral("3x3"));
    store->currentView = first;
    prompts.shown.clear();
    prompts.answers.clear();
    prompts.confirmations.clear();
    texts.clear();
    asked.clear();
    g_now = 1000000;
    MainWindow::setClockForTest(fakeNow);
}

void tst_MainWindowBar::cleanup()
{
    window.reset();
    store.reset();
    MainWindow::setClockForTest(nullptr);
    MainWindow::setTrayAvailableForTest(-1);
    QGuiApplication::setQuitOnLastWindowClosed(true);
    StreamLog::resetForTest();
    dir.reset();
}

void tst_MainWindowBar::cleanupTestCase()
{
    StreamManager::instance()->shutdown(2000);
}

MainWindow *tst_MainWindowBar::makeWindow()
{
    window = std::make_unique<MainWindow>(store.get());
    window->setPrompts(&prompts);
    window->setTextPrompt([this](QWidget *, const QString &title, const QString &,
                                 const QString &, QString *out) {
        asked << title;
        const std::optional<QString> answer = texts.isEmpty() ? std::nullopt : texts.dequeue();
        if (!answer)
            return false;
        *out = *answer;
        return true;
    });
    return window.get();
}

QVector<QAbstractButton *> tst_MainWindowBar::checkedQuick(MainWindow *w) const
{
    QVector<QAbstractButton *> checked;
    for (auto *b : livePage(w)->findChildren<QToolButton *>(QStringLiteral("LayoutBtn")))
        if (b->isChecked())
            checked << b;
    return checked;
}

void tst_MainWindowBar::useUsers()
{
    store->users = {Auth::makeUser(kBoss, QStringLiteral("admin"), kBossPass),
                    Auth::makeUser(kOleg, QStringLiteral("operator"), kOlegPass)};
    store->securityEnabled = true;
}

void tst_MainWindowBar::newRenameDeleteViews()
{
    MainWindow *w = makeWindow();
    auto *grid = livePage(w)->findChild<VideoGrid *>();
    auto *combo = w->findChild<QComboBox *>(QStringLiteral("ViewsCombo"));
    QCOMPARE(livePage(w)->findChildren<QToolButton *>(QStringLiteral("LayoutBtn")).size(), 12);
    QCOMPARE(checkedQuick(w).size(), 1);
    QCOMPARE(checkedQuick(w).first()->property("layout").toString(), QStringLiteral("3x3"));
    const QString first = store->currentView;
    const QString cam = channelId(QStringLiteral("d1"), 1);
    grid->assignCamera(0, cam);
    QCOMPARE(store->view(first)->cells.value(0), cam);

    auto *viewsButton = w->findChild<QToolButton *>(QStringLiteral("ViewsButton"));
    const QList<QAction *> actions = viewsButton->menu()->actions();
    QCOMPARE(actions.size(), 3);

    // Cancelled and blank names change nothing.
    actions[0]->trigger();
    texts.enqueue(QStringLiteral("   "));
    actions[0]->trigger();
    QCOMPARE(store->views.size(), 1);
    QCOMPARE(asked.value(0), QStringLiteral("Новый вид"));

    texts.enqueue(QStringLiteral("  Второй "));
    actions[0]->trigger();
    QCOMPARE(store->views.size(), 2);
    QVERIFY(store->currentView != first);
    const ViewInfo *second = store->view(store->currentView);
    QCOMPARE(second->name, QStringLiteral("Второй"));
    QCOMPARE(second->layout, QStringLiteral("3x3"));
    QVERIFY(std::all_of(second->cells.begin(), second->cells.end(),
                        [](const QString &c) { return c.isEmpty(); }));
    QCOMPARE(store->view(first)->cells.value(0), cam);
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentText(), QStringLiteral("Второй"));

    texts.enqueue(QStringLiteral("Третий"));
    actions[1]->trigger();
    QCOMPARE(store->view(store->currentView)->name, QStringLiteral("Третий"));
    QCOMPARE(combo->currentText(), QStringLiteral("Третий"));

    // Delete asks first; No keeps the view.
    prompts.confirmations.enqueue(false);
    actions[2]->trigger();
    QCOMPARE(store->views.size(), 2);
    QCOMPARE(prompts.of(QStringLiteral("confirm")).value(0).text,
             QStringLiteral("Удалить вид «Третий»?"));
    prompts.confirmations.enqueue(true);
    actions[2]->trigger();
    QCOMPARE(store->views.size(), 1);
    QCOMPARE(store->currentView, first);
    QCOMPARE(grid->cells().value(0), cam);

    // Deleting the last view leaves a view, current and loaded.
    prompts.confirmations.enqueue(true);
    actions[2]->trigger();
    QCOMPARE(store->views.size(), 1);
    QVERIFY(store->view(store->currentView));
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->currentData().toString(), store->currentView);
}

void tst_MainWindowBar::switchingSavesCellsAndStreams()
{
    const QString second = store->addView(QStringLiteral("Второй"), QStringLiteral("2x2"));
    MainWindow *w = makeWindow();
    auto *grid = livePage(w)->findChild<VideoGrid *>();
    const QString first = store->currentView;
    const QString cam = channelId(QStringLiteral("d1"), 2);
    grid->assignCamera(4, cam);
    grid->setForce(4, VideoGrid::Main);
    QCOMPARE(store->view(first)->cells.value(4), cam);
    QCOMPARE(store->view(first)->streams.value(4), int(VideoGrid::Main));

    w->switchView(second);
    QCOMPARE(store->currentView, second);
    QCOMPARE(grid->layout(), QStringLiteral("2x2"));
    QCOMPARE(int(grid->tiles.size()), 4);
    QCOMPARE(checkedQuick(w).first()->property("layout").toString(), QStringLiteral("2x2"));
    // The first view was not overwritten by loading the second.
    QCOMPARE(store->view(first)->cells.value(4), cam);

    // An unknown view changes nothing.
    w->switchView(QStringLiteral("nope"));
    QCOMPARE(store->currentView, second);

    w->switchView(first);
    QCOMPARE(grid->cells().value(4), cam);
    QCOMPARE(grid->streamModes().value(4), int(VideoGrid::Main));

    // The file written holds the cells and the forced stream.
    QVERIFY(store->save());
    DeviceStore reread;
    QVERIFY(reread.load());
    QVERIFY(reread.view(first));
    QCOMPARE(reread.view(first)->cells.value(4), cam);
    QCOMPARE(reread.view(first)->streams.value(4), int(VideoGrid::Main));
    QCOMPARE(reread.currentView, first);
}

void tst_MainWindowBar::layoutNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tiles");
    QTest::addColumn<QString>("checked"); // empty: no quick button checked

    QTest::newRow("custom 6x4") << "6x4" << 24 << "";
    QTest::newRow("custom names quick") << " 3x3 " << 9 << "3x3";
    QTest::newRow("asterisk does nothing") << "6*4" << 4 << "2x2";
    QTest::newRow("capital X does nothing") << "6X4" << 4 << "2x2";
}

void tst_MainWindowBar::layoutNames()
{
    QFETCH(QString, text);
    QFETCH(int, tiles);
    QFETCH(QString, checked);
    MainWindow *w = makeWindow();
    auto *grid = livePage(w)->findChild<VideoGrid *>();
    w->setLayoutName(QStringLiteral("2x2"));

    texts.enqueue(text);
    auto *more = w->findChild<QToolButton *>(QStringLiteral("MoreLayouts"));
    more->menu()->actions().last()->trigger();
    QCOMPARE(asked, QStringList{QStringLiteral("Своя сетка")});
    QCOMPARE(int(grid->tiles.size()), tiles);
    const auto on = checkedQuick(w);
    if (checked.isEmpty()) {
        QVERIFY(on.isEmpty());
    } else {
        QCOMPARE(on.size(), 1);
        QCOMPARE(on.first()->property("layout").toString(), checked);
    }
    QCOMPARE(store->view(store->currentView)->layout, grid->layout());

    // The other-layouts menu offers only layouts without a quick button.
    QStringList offered;
    for (QAction *a : more->menu()->actions())
        if (!a->isSeparator())
            offered << a->text();
    QCOMPARE(offered, (QStringList{QStringLiteral("7x7 (49)"), QStringLiteral("10x10 (100)"),
                                   QStringLiteral("Своя сетка…")}));
    more->menu()->actions().first()->trigger();
    QVERIFY(checkedQuick(w).isEmpty());
}

void tst_MainWindowBar::togglesStoreTheirChoice()
{
    MainWindow *w = makeWindow();
    auto *gpu = w->findChild<QToolButton *>(QStringLiteral("GpuToggle"));
    auto *info = w->findChild<QToolButton *>(QStringLiteral("InfoToggle"));
    QVERIFY(!info->isChecked());
    info->click();
    QVERIFY(QSettings().value(QStringLiteral("grid/showInfo")).toBool());

    QVERIFY(gpu->isChecked());
    gpu->click();
    QCOMPARE(store->hwDecode, QStringLiteral("off"));
    QVERIFY(!StreamManager::instance()->hwEnabled.load());

    // The next start shows both choices as stored.
    window.reset();
    w = makeWindow();
    QVERIFY(!w->findChild<QToolButton *>(QStringLiteral("GpuToggle"))->isChecked());
    QVERIFY(w->findChild<QToolButton *>(QStringLiteral("InfoToggle"))->isChecked());
    w->findChild<QToolButton *>(QStringLiteral("GpuToggle"))->click();
    QCOMPARE(store->hwDecode, QStringLiteral("auto"));
    QVERIFY(StreamManager::instance()->hwEnabled.load());
}

void tst_MainWindowBar::operatorLeavesDevicesPage()
{
    useUsers();
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    auto *header = w->findChild<HeaderBar *>();
    auto *pages = w->findChild<QStackedWidget *>();
    header->devicesTab->click();
    QCOMPARE(pages->currentIndex(), HeaderBar::kDevicesTab);

    w->setUser(kOleg, QStringLiteral("operator"));
    QVERIFY(!w->isAdmin());
    QCOMPARE(pages->currentIndex(), HeaderBar::kLiveTab);
    QCOMPARE(header->tabs->checkedId(), HeaderBar::kLiveTab);
    QVERIFY(header->devicesTab->isHidden());
    QVERIFY(header->settingsButton->isHidden());

    // Letter case matters for the role.
    w->setUser(kBoss, QStringLiteral("Admin"));
    QVERIFY(!w->isAdmin());
    w->setUser(kBoss, QStringLiteral("admin"));
    QVERIFY(w->isAdmin());
    QVERIFY(!header->devicesTab->isHidden());
}

void tst_MainWindowBar::autoLockAfterIdleTime()
{
    useUsers();
    store->autoLockMinutes = 1;
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    // Exactly the idle time is not yet more than it.
    g_now += 60000;
    w->checkIdle();
    QCOMPARE(w->windowTitle(), QStringLiteral("ORV.CAM Viewer"));

    // Input anywhere counts as activity.
    QTest::mouseMove(livePage(w)->findChild<VideoGrid *>(), QPoint(20, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w->findChild<QComboBox *>(QStringLiteral("ViewsCombo")), &move);
    g_now += 60000;
    w->checkIdle();
    QCOMPARE(w->windowTitle(), QStringLiteral("ORV.CAM Viewer"));

    g_now += 1;
    QString titleWhileLocked;
    answerNextDialog<LoginDialog>([&](LoginDialog *dialog) {
        titleWhileLocked = w->windowTitle();
        logInAs(dialog, kOleg, kOlegPass);
    });
    w->checkIdle();
    QCOMPARE(titleWhileLocked, QStringLiteral("Заблокировано"));
    QCOMPARE(w->windowTitle(), QStringLiteral("ORV.CAM Viewer"));
    QVERIFY(!w->isAdmin());

    // Hidden in the tray, the idle time makes the next show ask for a login,
    // and a cancelled login leaves the window hidden.
    w->hide();
    g_now += 60001;
    w->checkIdle();
    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { dialog->reject(); });
    w->showFromTray();
    QVERIFY(w->isHidden());
    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { logInAs(dialog, kBoss, kBossPass); });
    w->showFromTray();
    QVERIFY(w->isVisible());
    QVERIFY(w->isAdmin());

    // Off: never locks.
    store->autoLockMinutes = 0;
    g_now += 10 * 60000;
    w->checkIdle();
    QCOMPARE(w->windowTitle(), QStringLiteral("ORV.CAM Viewer"));
}

void tst_MainWindowBar::switchUserKeepsUserOnCancel()
{
    useUsers();
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    auto *header = w->findChild<HeaderBar *>();
    QVERIFY(header->switchUserAction->isEnabled());

    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { dialog->reject(); });
    header->switchUserAction->trigger();
    QCOMPARE(header->userButton->text(), kBoss);
    QVERIFY(w->isAdmin());

    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { logInAs(dialog, kOleg, kOlegPass); });
    header->switchUserAction->trigger();
    QCOMPARE(header->userButton->text(), kOleg);
    QVERIFY(!w->isAdmin());
    QVERIFY(header->settingsButton->isHidden());
}

void tst_MainWindowBar::closeHidesToTrayOrSaves()
{
    // Xvfb offers no tray host: the seam makes the window believe in one.
    useUsers();
    MainWindow::setTrayAvailableForTest(1);
    MainWindow *w = makeWindow();
    w->setUser(kBoss, QStringLiteral("admin"));
    QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
    auto *grid = livePage(w)->findChild<VideoGrid *>();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));

    QVERIFY(!w->close());
    QVERIFY(w->isHidden());
    QVERIFY(grid->isSuspended());

    // While a login is pending, the tray's administrator actions ask first:
    // an operator's login does not pass, an administrator's does.
    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { dialog->reject(); });
    QVERIFY(!w->trayAdminAllowed());
    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { logInAs(dialog, kBoss, kBossPass); });
    QVERIFY(w->trayAdminAllowed());

    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { logInAs(dialog, kBoss, kBossPass); });
    w->showFromTray();
    QVERIFY(w->isVisible());
    QVERIFY(!grid->isSuspended());
    // Shown and logged in: no login is asked for the tray's actions.
    QVERIFY(w->trayAdminAllowed());

    // The setting off: the close saves the view and the registry.
    MainWindow::setCloseToTray(false);
    QVERIFY(!MainWindow::closeToTray());
    grid->assignCamera(0, channelId(QStringLiteral("d1"), 1));
    QVERIFY(w->close());
    QVERIFY(QFile::exists(store->path));
    DeviceStore reread;
    QVERIFY(reread.load());
    QVERIFY(reread.view(reread.currentView));
    QCOMPARE(reread.view(reread.currentView)->cells.value(0), channelId(QStringLiteral("d1"), 1));

    // The tray's exit closes even with the setting on.
    MainWindow::setCloseToTray(true);
    w->show();
    w->quitApp();
    QVERIFY(w->isHidden());
    QVERIFY(!grid->isSuspended());

    // Without a tray: minimised start, and closing ends rather than hides.
    window.reset();
    MainWindow::setTrayAvailableForTest(0);
    QGuiApplication::setQuitOnLastWindowClosed(true);
    store->users.clear();
    w = makeWindow();
    QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    w->startInTray();
    QVERIFY(w->isMinimized());
    QVERIFY(w->close());
}

void tst_MainWindowBar::fullScreenAndPanel()
{
    MainWindow *w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *header = w->findChild<HeaderBar *>();
    auto *bar = livePage(w)->findChild<QWidget *>(QStringLiteral("BottomBar"));
    auto *panelButton = w->findChild<QToolButton *>(QStringLiteral("PanelButton"));
    // The device panel's search; the devices page has a search of its own.
    auto *search = w->findChild<QStackedWidget *>()->widget(0)->findChild<QLineEdit *>();
    // The shortcuts answer only in the active window. Without a window
    // manager other test programs' windows share the display and take the
    // activation: the window is made active within Qt and the key sent at
    // once, with no event processed in between.
    const auto press = [w](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QApplication::setActiveWindow(w);
        QTest::keyClick(w, key, modifiers);
    };

    press(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(!search->isVisible());
    QCOMPARE(panelButton->toolTip(), QStringLiteral("Показать список устройств (Ctrl+B)"));
    QVERIFY(QSettings().value(QStringLiteral("window/panelHidden")).toBool());

    w->toggleFullscreen();
    QTRY_VERIFY(w->isFullScreen());
    QVERIFY(header->isHidden());
    QVERIFY(bar->isHidden());
    // Ctrl+B does nothing in full screen.
    press(Qt::Key_B, Qt::ControlModifier);
    QVERIFY(QSettings().value(QStringLiteral("window/panelHidden")).toBool());

    press(Qt::Key_Escape);
    QTRY_VERIFY(!w->isFullScreen());
    QVERIFY(!w->isMaximized());
    QVERIFY(header->isVisible());
    QVERIFY(bar->isVisible());
    // The panel stays hidden as chosen.
    QVERIFY(!search->isVisible());
    panelButton->click();
    QVERIFY(search->isVisible());
    QCOMPARE(panelButton->toolTip(), QStringLiteral("Скрыть список устройств (Ctrl+B)"));
}

QTEST_MAIN(tst_MainWindowBar)
#include "tst_MainWindowBar.moc"
