#include "common/RecServerFixture.h"

#include "common/LoginAnswer.h"
#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "core/Auth.h"
#include "core/StreamLog.h"
#include "core/Theme.h"
#include "devices/ScriptedPrompts.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"
#include "shell/TrayIcon.h"
#include "video/StreamManager.h"

#include <QApplication>
#include <QJsonArray>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

const QString kBoss = QStringLiteral("boss");
const QString kBossPass = QStringLiteral("boss-pass");
const QString kOleg = QStringLiteral("oleg");
const QString kHint = QStringLiteral("Нажмите — остановить / возобновить запись");
constexpr int kIconSize = 20;
constexpr int kServiceMs = 15000; // first poll, login and status on a busy machine
constexpr int kShutdownMs = 10000;

QStringList texts(QMenu *menu)
{
    QStringList list;
    for (QAction *action : menu->actions())
        list << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return list;
}

bool sameIcon(const QIcon &icon, const QString &name, const QColor &colour)
{
    return icon.pixmap(kIconSize).toImage() ==
           Theme::icon(name, colour, kIconSize).pixmap(kIconSize).toImage();
}

} // namespace

// The header's recording button and the recording control menu against the
// fake recording service, reached by the main window's own client.
class tst_MainWindowRecMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void stopAndResumeFromTheMenu();
    void oneCameraWithProblems();
    void listedButIdleHidesButton();
    void operatorSeesDisabledControls();
    void refillingKeepsOneSubmenu();
    void trayAsksForAdministrator();
    void trayBalloonTellsWhatGoesOn_data();
    void trayBalloonTellsWhatGoesOn();

private:
    MainWindow *makeWindow(RecServerFixture &f, const QJsonArray &cams);
    QToolButton *recButton() const;
    QMenu *filledMenu();

    std::unique_ptr<MainWindow> window;
    ScriptedPrompts prompts;
};

void tst_MainWindowRecMenu::initTestCase()
{
    RecServerFixture::initApplication();
    qRegisterMetaType<QProcess::ExitStatus>();
    MainWindow::setTrayAvailableForTest(0);
    MainWindow::setCloseToTray(false);
}

void tst_MainWindowRecMenu::cleanup()
{
    window.reset();
    MainWindow::setTrayAvailableForTest(0);
    StreamLog::resetForTest();
}

void tst_MainWindowRecMenu::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

MainWindow *tst_MainWindowRecMenu::makeWindow(RecServerFixture &f, const QJsonArray &cams)
{
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.service.setCams(cams);
    f.addProgram();
    window = std::make_unique<MainWindow>(f.store.get());
    window->setPrompts(&prompts);
    return window.get();
}

QToolButton *tst_MainWindowRecMenu::recButton() const
{
    return window->findChild<HeaderBar *>()->recButton;
}

QMenu *tst_MainWindowRecMenu::filledMenu()
{
    QMenu *menu = recButton()->menu();
    window->fillSchedMenu(menu);
    return menu;
}

void tst_MainWindowRecMenu::stopAndResumeFromTheMenu()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    makeWindow(f, QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}},
                             QJsonObject{{"id", "nvr1/2"}, {"name", "Касса"}}});
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: 2"), kServiceMs);
    QVERIFY(recButton()->isVisibleTo(window.get()));
    QVERIFY(sameIcon(recButton()->icon(), QStringLiteral("rec"), Theme::kDanger));
    QCOMPARE(recButton()->toolTip(),
             QStringLiteral("Служба записи пишет: Вход, Касса\n") + kHint);

    QMenu *menu = filledMenu();
    QCOMPARE(texts(menu), (QStringList{"Остановить запись", "Остановить камеру", "—",
                                       "Настройки записи…"}));
    for (QAction *action : menu->actions())
        QVERIFY(action->isEnabled());
    QMenu *perCamera = actionNamed(menu, QStringLiteral("Остановить камеру"))->menu();
    QCOMPARE(texts(perCamera), (QStringList{"Вход", "Касса"}));

    actionNamed(perCamera, QStringLiteral("Касса"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: 1"), kServiceMs);
    QCOMPARE(recButton()->toolTip(), QStringLiteral("Служба записи пишет: Вход\n"
                                                    "Остановлено вручную: Касса\n") +
                                         kHint);
    menu = filledMenu();
    QAction *resume = actionNamed(menu, QStringLiteral("Возобновить запись (остановлено: 1)"));
    QVERIFY(resume);
    QCOMPARE(resume->toolTip(), QStringLiteral("Касса"));

    actionNamed(menu, QStringLiteral("Остановить запись"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись остановлена"), kServiceMs);
    QVERIFY(sameIcon(recButton()->icon(), QStringLiteral("rec"), Theme::kTextDim));
    QVERIFY(recButton()->toolTip().startsWith(QStringLiteral("Сейчас ничего не пишется\n")));

    menu = filledMenu();
    actionNamed(menu, QStringLiteral("Возобновить запись (остановлено: 2)"))->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: 2"), kServiceMs);
    // The menu keeps nothing between openings.
    QVERIFY(!actionNamed(filledMenu(), QStringLiteral("Возобновить запись (остановлено: 2)")));
}

void tst_MainWindowRecMenu::oneCameraWithProblems()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.setProblems({QStringLiteral("Диск D: заполнен")});
    makeWindow(f, QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}}});
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: 1"), kServiceMs);
    QCOMPARE(recButton()->toolTip(), QStringLiteral("Служба записи пишет: Вход\nПроблемы:\n"
                                                    "Диск D: заполнен\n") +
                                         kHint);
    // One camera: no per-camera submenu.
    QCOMPARE(texts(filledMenu()),
             (QStringList{"Остановить запись", "—", "Настройки записи…"}));

    f.service.setCamState(QStringLiteral("cam1/1"), QStringLiteral("idle"));
    RecServer::instance()->poll();
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: ошибка"), kServiceMs);
    QVERIFY(recButton()->isVisibleTo(window.get()));
    QCOMPARE(recButton()->toolTip(), QStringLiteral("Сейчас ничего не пишется\nПроблемы:\n"
                                                    "Диск D: заполнен\n") +
                                         kHint);
}

void tst_MainWindowRecMenu::listedButIdleHidesButton()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.service.setCamState(QStringLiteral("cam1/1"), QStringLiteral("idle"));
    f.service.setCamState(QStringLiteral("nvr1/2"), QStringLiteral("idle"));
    makeWindow(f, QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}},
                             QJsonObject{{"id", "nvr1/2"}, {"name", "Касса"}}});
    QTRY_VERIFY_WITH_TIMEOUT(RecServer::instance()->active().size() == 2, kServiceMs);
    window->updateSchedBtn();
    QVERIFY(recButton()->isHidden());
    // The menu (reachable from the tray) still offers to stop.
    QCOMPARE(texts(filledMenu()), (QStringList{"Остановить запись", "Остановить камеру", "—",
                                               "Настройки записи…"}));
}

void tst_MainWindowRecMenu::operatorSeesDisabledControls()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    f.store->users = {Auth::makeUser(kBoss, QStringLiteral("admin"), kBossPass),
                      Auth::makeUser(kOleg, QStringLiteral("operator"), QStringLiteral("o"))};
    f.store->securityEnabled = true;
    makeWindow(f, QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}},
                             QJsonObject{{"id", "nvr1/2"}, {"name", "Касса"}}});
    window->setUser(kOleg, QStringLiteral("operator"));
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: 2"), kServiceMs);

    QMenu *menu = filledMenu();
    QCOMPARE(texts(menu), (QStringList{"Остановить запись", "Остановить камеру",
                                       "Останавливать запись может администратор", "—",
                                       "Настройки записи…"}));
    for (QAction *action : menu->actions())
        QVERIFY2(!action->isEnabled() || action->isSeparator(), qPrintable(action->text()));

    // Every entry pressed anyway, those of the disabled submenu included:
    // nothing reaches the service, and no settings window opens.
    f.service.http().clearLog();
    QList<QAction *> entries = menu->actions();
    entries += actionNamed(menu, QStringLiteral("Остановить камеру"))->menu()->actions();
    const QPointer<QTimer> unexpected =
        answerNextDialog<QDialog>([](QDialog *dialog) { dialog->reject(); });
    for (QAction *action : entries)
        action->trigger();
    QTest::qWait(300);
    QVERIFY(f.service.http().requests(QStringLiteral("/api/control")).isEmpty());
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(unexpected); // no dialog came up
    delete unexpected.data();
}

// The menu is rebuilt at every opening of the header's button and of the
// tray's submenu; the per-camera submenu of an earlier opening goes with it.
void tst_MainWindowRecMenu::refillingKeepsOneSubmenu()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    MainWindow::setTrayAvailableForTest(1);
    makeWindow(f, QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}},
                             QJsonObject{{"id", "nvr1/2"}, {"name", "Касса"}}});
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: 2"), kServiceMs);

    QMenu *trayMenu = nullptr;
    for (QMenu *candidate : window->findChildren<QMenu *>()) {
        if (candidate->title().startsWith(QStringLiteral("Запись по расписанию")))
            trayMenu = candidate;
    }
    QVERIFY(trayMenu);
    for (QMenu *menu : {recButton()->menu(), trayMenu}) {
        for (int opening = 0; opening < 3; ++opening)
            emit menu->aboutToShow();
        const QList<QMenu *> submenus = menu->findChildren<QMenu *>();
        QCOMPARE(submenus.size(), 1);
        QCOMPARE(actionNamed(menu, QStringLiteral("Остановить камеру"))->menu(), submenus.first());
        QCOMPARE(texts(submenus.first()), (QStringList{"Вход", "Касса"}));
    }
}

void tst_MainWindowRecMenu::trayAsksForAdministrator()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    MainWindow::setTrayAvailableForTest(1);
    f.store->users = {Auth::makeUser(kBoss, QStringLiteral("admin"), kBossPass),
                      Auth::makeUser(kOleg, QStringLiteral("operator"), QStringLiteral("o"))};
    f.store->securityEnabled = true;
    makeWindow(f, QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}}});
    window->setUser(kOleg, QStringLiteral("operator"));
    QTRY_COMPARE_WITH_TIMEOUT(recButton()->text(), QStringLiteral("Запись: 1"), kServiceMs);
    window->hideToTray(); // a login is pending from now on

    QMenu *trayMenu = nullptr;
    for (QMenu *candidate : window->findChildren<QMenu *>()) {
        if (candidate->title().startsWith(QStringLiteral("Запись по расписанию")))
            trayMenu = candidate;
    }
    QVERIFY(trayMenu);
    window->fillSchedMenu(trayMenu);
    QAction *stop = actionNamed(trayMenu, QStringLiteral("Остановить запись"));
    QVERIFY(stop && stop->isEnabled());
    QVERIFY(!actionNamed(trayMenu, QStringLiteral("Останавливать запись может администратор")));

    f.service.http().clearLog();
    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { dialog->reject(); });
    stop->trigger();
    QTest::qWait(300);
    QVERIFY(f.service.http().requests(QStringLiteral("/api/control")).isEmpty());

    answerNextDialog<LoginDialog>([](LoginDialog *dialog) { logInAs(dialog, kBoss, kBossPass); });
    stop->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(f.service.http().requests(QStringLiteral("/api/control")).size(), 1,
                              kServiceMs);
}

void tst_MainWindowRecMenu::trayBalloonTellsWhatGoesOn_data()
{
    QTest::addColumn<bool>("service");
    QTest::addColumn<QString>("camState"); // the one camera's, when there is a service
    QTest::addColumn<QString>("balloon");
    const QString how =
        QStringLiteral("Открыть — щелчок по значку, выход — правой кнопкой → «Выход».");
    const QString alone = QStringLiteral("Программа работает в фоне. ") + how;
    QTest::newRow("no recording service") << false << QString() << alone;
    QTest::newRow("the service records")
        << true << QStringLiteral("recording")
        << QStringLiteral("Программа работает в фоне, запись по расписанию продолжается. ") + how;
    QTest::newRow("the service records nothing") << true << QStringLiteral("idle") << alone;
}

// Hidden to the tray, the balloon says that scheduled recording goes on
// only while the recording service records.
void tst_MainWindowRecMenu::trayBalloonTellsWhatGoesOn()
{
    QFETCH(bool, service);
    QFETCH(QString, camState);
    QFETCH(QString, balloon);
    RecServerFixture f;
    MainWindow::setTrayAvailableForTest(1);
    if (service) {
        QVERIFY(f.startService());
        f.service.setCamState(QStringLiteral("cam1/1"), camState);
        makeWindow(f, QJsonArray{QJsonObject{{"id", "cam1/1"}, {"name", "Вход"}}});
        QTRY_COMPARE_WITH_TIMEOUT(RecServer::instance()->active().size(), 1, kServiceMs);
    } else {
        window = std::make_unique<MainWindow>(f.store.get());
        window->setPrompts(&prompts);
    }
    auto *tray = window->findChild<TrayIcon *>();
    QVERIFY(tray);
    QCOMPARE(tray->balloonText(), balloon);
}

QTEST_MAIN(tst_MainWindowRecMenu)
#include "tst_MainWindowRecMenu.moc"
