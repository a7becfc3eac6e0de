#include "SilentDevice.h"

#include "archive/ArchivePage.h"
#include "common/WidgetLookup.h"
#include "devices/DeviceTree.h"
#include "common/ConfigDir.h"
#include "common/LoginAnswer.h"
#include "common/ModalAnswer.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/ElidedLabel.h"
#include "core/StreamLog.h"
#include "devices/DeviceTree.h"
#include "devices/DevicesPage.h"
#include "devices/ScriptedPrompts.h"
#include "protocols/PtzPanel.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"
#include "video/VideoGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <memory>

namespace {

const QString kBoss = QStringLiteral("boss");
const QString kBossPass = QStringLiteral("boss-pass");
const QString kOleg = QStringLiteral("oleg");

qint64 g_now = 0;
qint64 fakeNow()
{
    return g_now;
}

} // namespace

class tst_MainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buildsHeaderAndPages();
    void emptyRegistryOpensDevicesPage_data();
    void emptyRegistryOpensDevicesPage();
    void tabsAndPagesFollowEachOther();
    void headerCounters();
    void headerCountersFollowRights();
    void statusBurstUpdatesOnce();
    void hintHoldsGridMessage();
    void folderBlockedWarnsOncePerRun();
    void exportButtonFollowsJobs();
    void roleShapesHeader();
    void lockScreenNeedsLogin();
    void trayStartWithoutTrayLocks();
    void ptzPanelKeepsItsPlace();
    void ptzFromEveryGrid();
    void webSettingsLogFailedStart();
    void monitorGridTakesSettings();
    void archiveFromTabTreeAndTiles();

private:
    MainWindow *makeWindow();
    HeaderBar *headerOf(MainWindow *window) const;
    QStackedWidget *pagesOf(MainWindow *window) const;
    void useUsers(const QString &autoLogin = QString());
    QStringList logLines() const;

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<MainWindow> window;
    ScriptedPrompts prompts;
};

void tst_MainWindow::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
}

void tst_MainWindow::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    useConfigDir(dir->path());
    store = std::make_unique<DeviceStore>();
    prompts.shown.clear();
    g_now = 1000000;
    MainWindow::setClockForTest(fakeNow);
}

void tst_MainWindow::cleanup()
{
    window.reset();
    store.reset();
    MainWindow::setClockForTest(nullptr);
    StreamLog::resetForTest();
    dir.reset();
}

MainWindow *tst_MainWindow::makeWindow()
{
    window = std::make_unique<MainWindow>(store.get());
    window->setPrompts(&prompts);
    return window.get();
}

HeaderBar *tst_MainWindow::headerOf(MainWindow *w) const
{
    return w->findChild<HeaderBar *>();
}

QStackedWidget *tst_MainWindow::pagesOf(MainWindow *w) const
{
    return w->findChild<QStackedWidget *>();
}

void tst_MainWindow::useUsers(const QString &autoLogin)
{
    store->users = {Auth::makeUser(kBoss, QStringLiteral("admin"), kBossPass),
                    Auth::makeUser(kOleg, QStringLiteral("operator"), QStringLiteral("o"))};
    store->securityEnabled = true;
    store->autoLogin = autoLogin;
}

QStringList tst_MainWindow::logLines() const
{
    QFile file(StreamLog::path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_MainWindow::buildsHeaderAndPages()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.41"), 1));
    MainWindow *w = makeWindow();
    QCOMPARE(w->windowTitle(), QStringLiteral("ORV.CAM Viewer"));

    HeaderBar *header = headerOf(w);
    QVERIFY(header);
    QCOMPARE(header->objectName(), QStringLiteral("Header"));
    QCOMPARE(header->height(), 50);
    const QList<QAbstractButton *> tabs = header->tabs->buttons();
    QCOMPARE(tabs.size(), 3);
    const QStringList texts{QStringLiteral("Просмотр"), QStringLiteral("Архив"),
                            QStringLiteral("Устройства")};
    for (int id = 0; id < 3; ++id) {
        QCOMPARE(header->tabs->button(id)->text(), texts.at(id));
        QCOMPARE(header->tabs->button(id)->objectName(), QStringLiteral("HeaderTab"));
    }
    QCOMPARE(header->tabs->checkedId(), 0);
    QCOMPARE(header->devicesTab, header->tabs->button(2));
    QVERIFY(header->tabs->button(1)->isEnabled());
    QVERIFY(header->exportsButton->isHidden());
    QVERIFY(header->recButton->isHidden());

    const QRegularExpression clock(QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{4}  \\d{2}:\\d{2}:\\d{2}$"));
    QVERIFY2(clock.match(header->clockLabel->text()).hasMatch(),
             qPrintable(header->clockLabel->text()));

    QStackedWidget *pages = pagesOf(w);
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->widget(0)->objectName(), QStringLiteral("LivePage"));
    QVERIFY(qobject_cast<ArchivePage *>(pages->widget(1)));
    QVERIFY(qobject_cast<DevicesPage *>(pages->widget(2)));
    QVERIFY(pages->widget(0)->findChild<VideoGrid *>());
    auto *search = pages->widget(0)->findChild<QLineEdit *>();
    QVERIFY(search);
    QCOMPARE(search->placeholderText(), QStringLiteral("Поиск устройства или канала"));
    auto *bottomBar = pages->widget(0)->findChild<QWidget *>(QStringLiteral("BottomBar"));
    QVERIFY(bottomBar);
    QCOMPARE(bottomBar->height(), 44);
    QVERIFY(bottomBar->findChild<QLabel *>(QStringLiteral("Hint")));
}

void tst_MainWindow::emptyRegistryOpensDevicesPage_data()
{
    QTest::addColumn<bool>("withDevice");
    QTest::addColumn<bool>("usersOn");
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("page");

    QTest::newRow("empty, no users") << false << false << "" << 2;
    QTest::newRow("empty, administrator") << false << true << "admin" << 2;
    QTest::newRow("empty, operator") << false << true << "operator" << 0;
    QTest::newRow("empty, nobody logged in") << false << true << "" << 0;
    QTest::newRow("empty, role Admin") << false << true << "Admin" << 0;
    QTest::newRow("with a device") << true << false << "" << 0;
}

void tst_MainWindow::emptyRegistryOpensDevicesPage()
{
    QFETCH(bool, withDevice);
    QFETCH(bool, usersOn);
    QFETCH(QString, role);
    QFETCH(int, page);

    if (withDevice)
        store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.42"), 1));
    if (usersOn)
        useUsers();
    MainWindow *w = makeWindow();
    // main sets the user after construction, before the event loop runs.
    w->setUser(role.isEmpty() ? QString() : kBoss, role);
    QCOMPARE(pagesOf(w)->currentIndex(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(pagesOf(w)->currentIndex(), page);
    QCOMPARE(headerOf(w)->tabs->checkedId(), page);
}

void tst_MainWindow::tabsAndPagesFollowEachOther()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.43"), 1));
    MainWindow *w = makeWindow();
    HeaderBar *header = headerOf(w);
    QStackedWidget *pages = pagesOf(w);
    auto *archive = qobject_cast<ArchivePage *>(pages->widget(1));

    header->devicesTab->click();
    QCOMPARE(pages->currentIndex(), 2);
    QVERIFY(!archive->isActive());

    // A page change made in code moves the checked tab with it.
    pages->setCurrentIndex(1);
    QCOMPARE(header->tabs->checkedId(), 1);
    QVERIFY(archive->isActive());
    pages->setCurrentIndex(0);
    QCOMPARE(header->tabs->checkedId(), 0);
    QVERIFY(!archive->isActive());
}

void tst_MainWindow::headerCounters()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.44"), 4));
    store->addDevice(silentDevice(QStringLiteral("d2"), QStringLiteral("127.0.0.45"), 1));
    store->setOnline(QStringLiteral("d1"), true);
    MainWindow *w = makeWindow();
    QLabel *info = headerOf(w)->infoLabel;
    QCOMPARE(info->textFormat(), Qt::RichText);
    QCOMPARE(info->text(), QStringLiteral("Устройств онлайн: <b style='color:#2ecc40'>1</b> / 2"
                                          "   ·   Каналов: 5"));

    // Registry changes show in the next turn of the event loop.
    store->setOnline(QStringLiteral("d2"), true);
    QTRY_COMPARE(info->text(), QStringLiteral("Устройств онлайн: <b style='color:#2ecc40'>2</b> / 2"
                                              "   ·   Каналов: 5"));
    store->addDevice(silentDevice(QStringLiteral("d3"), QStringLiteral("127.0.0.46"), 2));
    QTRY_COMPARE(info->text(), QStringLiteral("Устройств онлайн: <b style='color:#2ecc40'>2</b> / 3"
                                              "   ·   Каналов: 7"));
}

void tst_MainWindow::headerCountersFollowRights()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.47"), 4));
    useUsers();
    store->users[1].allCams = false;
    store->users[1].cams = QStringList{QStringLiteral("d1/2")};
    store->users[1].allArch = false;
    MainWindow *w = makeWindow();
    QLabel *info = headerOf(w)->infoLabel;
    // Nobody logged in while users are on: no channel is visible.
    QVERIFY(info->text().endsWith(QStringLiteral("Каналов: 0")));
    w->setUser(kOleg, QStringLiteral("operator"));
    QVERIFY(info->text().endsWith(QStringLiteral("Каналов: 1")));
    w->setUser(kBoss, QStringLiteral("admin"));
    QVERIFY(info->text().endsWith(QStringLiteral("Каналов: 4")));
}

namespace {

// One tree line per item: id, text colour and icon pixels, for comparing trees.
QStringList treeState(DeviceTree *tree)
{
    QStringList lines;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QImage image = (*it)->icon(0).pixmap(20, 20).toImage();
        lines.append(QStringLiteral("%1 %2 %3")
                         .arg((*it)->data(0, DeviceTree::kIdRole).toString(),
                              (*it)->foreground(0).color().name())
                         .arg(qHashBits(image.constBits(), size_t(image.sizeInBytes()))));
    }
    return lines;
}

} // namespace

void tst_MainWindow::statusBurstUpdatesOnce()
{
    // The burst ends in what the status monitor finds, so that its own round
    // (a listening port online, a refused one offline) changes nothing more.
    QTcpServer listening;
    QVERIFY(listening.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    constexpr int kDevices = 12;
    int channels = 0;
    for (int i = 0; i < kDevices; ++i) {
        DeviceInfo d = silentDevice(QStringLiteral("b%1").arg(i, 2, 10, QLatin1Char('0')),
                                    QStringLiteral("127.0.0.1"), i % 4 == 0 ? 4 : 1);
        d.type = i % 4 == 0 ? QStringLiteral("NVR") : QStringLiteral("IPC");
        d.rtspPort = i % 3 == 0 ? listening.serverPort() : 9;
        channels += d.channels;
        store->addDevice(d);
    }
    MainWindow *w = makeWindow();
    auto *tree = livePage(w)->findChild<DeviceTree *>();
    QVERIFY(tree);
    QLabel *info = headerOf(w)->infoLabel;
    QCoreApplication::processEvents();
    const int headerBefore = w->headerUpdates();
    const int treeBefore = tree->statusPasses();

    // As a status round delivers it: every device changes, some back and forth.
    for (int flip = 0; flip < 3; ++flip) {
        for (int i = 0; i < kDevices; ++i)
            store->setOnline(store->devices.at(i).id, (i + flip) % 2 == 0);
    }
    for (int i = 0; i < kDevices; ++i)
        store->setOnline(store->devices.at(i).id, i % 3 == 0);

    const QString expected =
        QStringLiteral("Устройств онлайн: <b style='color:#2ecc40'>%1</b> / %2   ·   Каналов: %3")
            .arg((kDevices + 2) / 3)
            .arg(kDevices)
            .arg(channels);
    QTRY_COMPARE(info->text(), expected);
    QTRY_COMPARE(tree->statusPasses(), treeBefore + 1);
    QCoreApplication::processEvents();
    QCOMPARE(w->headerUpdates(), headerBefore + 1);
    QCOMPARE(tree->statusPasses(), treeBefore + 1);

    // The same as a tree that is built with the final states.
    DeviceTree fresh(store.get());
    QCOMPARE(treeState(tree), treeState(&fresh));
}

void tst_MainWindow::hintHoldsGridMessage()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.48"), 1));
    MainWindow *w = makeWindow();
    // The bottom bar's hint; the devices page has a hint of its own.
    auto *hint = livePage(w)->findChild<QWidget *>(QStringLiteral("BottomBar"))
                     ->findChild<QLabel *>(QStringLiteral("Hint"));
    VideoGrid *grid = livePage(w)->findChild<VideoGrid *>();

    // The main grid's statistics reach the label, with a tool tip of their
    // own: the bar may be too narrow for them.
    emit grid->stats(3, 2);
    QCOMPARE(hint->text(), QStringLiteral("Потоков: 3 · с видео: 2"));
    QCOMPARE(hint->toolTip(), QStringLiteral("Потоков: 3 · с видео: 2"));

    w->showGridMessage(QStringLiteral("Снимок сохранён"));
    QCOMPARE(hint->text(), QStringLiteral("Снимок сохранён"));
    QCOMPARE(hint->toolTip(), QStringLiteral("Снимок сохранён"));

    g_now += 5999;
    emit grid->stats(4, 4);
    QCOMPARE(hint->text(), QStringLiteral("Снимок сохранён"));

    g_now += 1;
    emit grid->stats(4, 3);
    QCOMPARE(hint->text(), QStringLiteral("Потоков: 4 · с видео: 3"));
    // The message's tip goes with its text.
    QCOMPARE(hint->toolTip(), QStringLiteral("Потоков: 4 · с видео: 3"));

    // A newer message moves the hold forward.
    w->showGridMessage(QStringLiteral("Первое"));
    g_now += 3000;
    w->showGridMessage(QStringLiteral("Второе"));
    g_now += 4000;
    w->showGridStats(1, 1);
    QCOMPARE(hint->text(), QStringLiteral("Второе"));
}

void tst_MainWindow::folderBlockedWarnsOncePerRun()
{
    MainWindow *w = makeWindow();
    // A path holding "%2" must come out as it is.
    const QString preferred = QStringLiteral("/srv/записи/%2/камера");
    const QString used = QStringLiteral("/root/.local/share/Vistora/Vistora/ORV.CAM Viewer");
    w->showFolderBlocked(preferred, used);
    w->showFolderBlocked(QStringLiteral("/other"), QStringLiteral("/fallback"));

    const QVector<ScriptedPrompts::Shown> warnings = prompts.of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.at(0).parent, w);
    QCOMPARE(warnings.at(0).title, QStringLiteral("Нет доступа к папке"));
    QCOMPARE(warnings.at(0).text,
             QStringLiteral("Не удаётся сохранять файлы в папку:\n/srv/записи/%2/камера\n\nФайлы "
                            "сохранены сюда:\n/root/.local/share/Vistora/Vistora/ORV.CAM Viewer\n\n"
                            "Чтобы сохранять в нужную папку, выберите другую папку в Настройках "
                            "или дайте программе право записи в неё."));

    // Also for a report from the archive page, and from a new window.
    window.reset();
    w = makeWindow();
    emit qobject_cast<ArchivePage *>(pagesOf(w)->widget(1))
        ->folderBlocked(QStringLiteral("/a"), QStringLiteral("/b"), QString());
    QCOMPARE(prompts.of(QStringLiteral("warning")).size(), 1);
}

void tst_MainWindow::exportButtonFollowsJobs()
{
    MainWindow *w = makeWindow();
    w->show();
    QToolButton *button = headerOf(w)->exportsButton;
    auto *archive = qobject_cast<ArchivePage *>(pagesOf(w)->widget(1));

    emit archive->exportsChanged(1, 1);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QStringLiteral("Выгрузка: 1"));
    QCOMPARE(button->toolTip(),
             QStringLiteral("Идёт выгрузка архива (заданий: 1) — открыть окно заданий"));
    const QImage accent = button->icon().pixmap(20, 20).toImage();

    emit archive->exportsChanged(0, 2);
    QVERIFY(button->isVisible());
    QCOMPARE(button->text(), QString());
    QCOMPARE(button->toolTip(), QStringLiteral("Выгрузка архива завершена — открыть окно заданий"));
    QVERIFY(button->icon().pixmap(20, 20).toImage() != accent);

    emit archive->exportsChanged(0, 0);
    QVERIFY(!button->isVisible());
}

void tst_MainWindow::roleShapesHeader()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.49"), 1));
    MainWindow *w = makeWindow();
    w->show();
    HeaderBar *header = headerOf(w);

    // Users off: everybody is an administrator and no user button shows,
    // even with a name set.
    w->setUser(kOleg, QStringLiteral("operator"));
    QVERIFY(w->isAdmin());
    QVERIFY(!header->userButton->isVisible());
    QVERIFY(header->settingsButton->isVisible());
    QVERIFY(header->devicesTab->isVisible());

    useUsers();
    header->devicesTab->click();
    QCOMPARE(pagesOf(w)->currentIndex(), 2);
    w->setUser(kOleg, QStringLiteral("operator"));
    QVERIFY(!w->isAdmin());
    QVERIFY(header->userButton->isVisible());
    QCOMPARE(header->userButton->text(), kOleg);
    QCOMPARE(header->userButton->toolTip(), QStringLiteral("Оператор"));
    QVERIFY(!header->settingsButton->isVisible());
    QVERIFY(!header->devicesTab->isVisible());
    QCOMPARE(pagesOf(w)->currentIndex(), 0);
    QCOMPARE(header->tabs->checkedId(), 0);
    QCOMPARE(store->viewer, kOleg);

    w->setUser(kBoss, QStringLiteral("Admin"));
    QVERIFY(!w->isAdmin());
    w->setUser(kBoss, QStringLiteral("admin"));
    QVERIFY(w->isAdmin());
    QVERIFY(header->settingsButton->isVisible());
    QVERIFY(header->devicesTab->isVisible());
    QCOMPARE(header->userButton->toolTip(), QStringLiteral("Администратор"));

    // Users on but none defined: administrator again.
    store->users.clear();
    w->setUser(QString(), QString());
    QVERIFY(w->isAdmin());
}

void tst_MainWindow::lockScreenNeedsLogin()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.50"), 1));
    useUsers();
    MainWindow *w = makeWindow();
    w->setUser(kOleg, QStringLiteral("operator"));
    w->show();

    int shown = 0;
    bool hiddenWhileLocked = false;
    QString lockedTitle;
    QString dialogTitle;
    bool cancelOffered = false;
    // Closing opens the dialog again, which offers no cancel; the second one
    // logs in.
    answerNextDialog<LoginDialog>([&](LoginDialog *first) {
        ++shown;
        lockedTitle = w->windowTitle();
        dialogTitle = first->windowTitle();
        hiddenWhileLocked = !w->centralWidget()->isVisible();
        for (const QPushButton *button : first->findChildren<QPushButton *>())
            cancelOffered |= button->isVisible() && button->text() == QStringLiteral("Отмена");
        first->reject();
        answerNextDialog<LoginDialog>([&](LoginDialog *second) {
            ++shown;
            logInAs(second, kBoss, kBossPass);
        });
    });
    w->lockScreen();

    QCOMPARE(shown, 2);
    QCOMPARE(lockedTitle, QStringLiteral("Заблокировано"));
    QCOMPARE(dialogTitle, QStringLiteral("Программа заблокирована"));
    QVERIFY(!cancelOffered);
    QVERIFY(hiddenWhileLocked);
    QCOMPARE(w->windowTitle(), QStringLiteral("ORV.CAM Viewer"));
    QVERIFY(w->centralWidget()->isVisible());
    QCOMPARE(headerOf(w)->userButton->text(), kBoss);
    QVERIFY(w->isAdmin());
    QCOMPARE(store->viewer, kBoss);
}

void tst_MainWindow::trayStartWithoutTrayLocks()
{
    useUsers();
    MainWindow *w = makeWindow();
    w->setUser(QString(), QString());
    bool loggedIn = false;
    answerNextDialog<LoginDialog>([&](LoginDialog *dialog) {
        logInAs(dialog, kOleg, QStringLiteral("o"));
        loggedIn = true;
    });
    w->startInTray();
    QVERIFY(w->isMinimized());
    QTRY_VERIFY(loggedIn);
    QTRY_COMPARE(headerOf(w)->userButton->text(), kOleg);
    QVERIFY(!w->isAdmin());

    // Without users there is nothing to lock.
    window.reset();
    store->users.clear();
    w = makeWindow();
    w->startInTray();
    QVERIFY(w->isMinimized());
    QTest::qWait(100);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(w->windowTitle(), QStringLiteral("ORV.CAM Viewer"));
}

void tst_MainWindow::ptzPanelKeepsItsPlace()
{
    MainWindow *w = makeWindow();
    w->setGeometry(100, 80, 1200, 800);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QWidget *anchor = QApplication::activeWindow() ? QApplication::activeWindow() : w;
    const QRect area = anchor->geometry();

    w->showPtz(QStringLiteral("d1/1"));
    auto *panel = w->findChild<PtzPanel *>();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->windowTitle(), QStringLiteral("PTZ-управление"));
    QCOMPARE(panel->camera(), QStringLiteral("d1/1"));
    const QPoint placed(area.right() - panel->width() - 40, area.top() + 120);
    QCOMPARE(panel->pos(), placed);

    w->move(300, 200);
    w->showPtz(QStringLiteral("d1/2"));
    QCOMPARE(w->findChildren<PtzPanel *>().size(), 1);
    QCOMPARE(panel->camera(), QStringLiteral("d1/2"));
    QCOMPARE(panel->pos(), placed);
}

void tst_MainWindow::ptzFromEveryGrid()
{
    MainWindow *w = makeWindow();
    QVERIFY(!w->findChild<PtzPanel *>());
    emit livePage(w)->findChild<VideoGrid *>()->ptzRequested(QStringLiteral("d1/1"));
    auto *panel = w->findChild<PtzPanel *>();
    QVERIFY(panel);
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->camera(), QStringLiteral("d1/1"));

    // A grid on another screen is wired alike and reaches the same panel.
    VideoGrid other(store.get());
    w->wireGrid(&other);
    emit other.ptzRequested(QStringLiteral("d1/2"));
    QCOMPARE(w->findChildren<PtzPanel *>().size(), 1);
    QCOMPARE(panel->camera(), QStringLiteral("d1/2"));
}

void tst_MainWindow::webSettingsLogFailedStart()
{
    StreamLog::init(false);
    // HTTPS on (the default) with a certificate file that is not there.
    const QString pfx = QDir(QString::fromLocal8Bit(qgetenv("VISTORA_CONFIG_DIR")))
                            .filePath(QStringLiteral("missing.pfx"));
    QSettings().setValue(QStringLiteral("web/pfx"), pfx);
    const QString reason =
        QStringLiteral("сертификат HTTPS: не удалось открыть файл сертификата ") + pfx;
    const QString failure = QStringLiteral("Веб-интерфейс: не удалось открыть порт 8123 — ") + reason;

    MainWindow *w = makeWindow();
    QCoreApplication::processEvents(); // the start-up call, with the default: off
    QVERIFY(logLines().filter(QStringLiteral("Веб-интерфейс")).isEmpty());

    QSettings().setValue(QStringLiteral("web/enabled"), true);
    QSettings().setValue(QStringLiteral("web/port"), 8123);
    w->applyWebSettings(false);
    QCOMPARE(logLines().filter(failure).size(), 1);
    QVERIFY(prompts.shown.isEmpty());

    // Not running, so the same settings are tried again; interactive shows it.
    w->applyWebSettings(true);
    QCOMPARE(logLines().filter(failure).size(), 2);
    const QVector<ScriptedPrompts::Shown> warnings = prompts.of(QStringLiteral("warning"));
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.at(0).title, QStringLiteral("Веб-интерфейс"));
    QCOMPARE(warnings.at(0).text,
             QStringLiteral("Не удалось запустить веб-интерфейс на порту 8123: ") + reason +
                 QStringLiteral("\n\nВозможно, порт занят другой программой — выберите другой."));

    QSettings().setValue(QStringLiteral("web/enabled"), false);
    w->applyWebSettings(true);
    QCOMPARE(logLines().filter(QStringLiteral("Веб-интерфейс")).size(), 2);
}

void tst_MainWindow::monitorGridTakesSettings()
{
    QSettings().setValue(QStringLiteral("grid/stretch"), false);
    MainWindow *w = makeWindow();
    QCOMPARE(livePage(w)->findChild<VideoGrid *>()->stretch, false);
    VideoGrid other(store.get());
    QVERIFY(other.stretch);
    w->wireGrid(&other);
    QCOMPARE(other.stretch, false);
}

void tst_MainWindow::archiveFromTabTreeAndTiles()
{
    store->addDevice(silentDevice(QStringLiteral("d1"), QStringLiteral("127.0.0.44"), 3));
    MainWindow *w = makeWindow();
    HeaderBar *header = headerOf(w);
    QStackedWidget *pages = pagesOf(w);
    auto *archive = qobject_cast<ArchivePage *>(pages->widget(1));
    VideoGrid *archiveGrid = archive->archiveGrid();

    header->tabs->button(1)->click();
    QCOMPARE(pages->currentIndex(), 1);
    QVERIFY(archive->isActive());

    // The page's own tree shows the registry, cannot change it, and hands
    // channels to the archive grid.
    auto *tree = archive->findChild<DeviceTree *>();
    QVERIFY(tree);
    QVERIFY(!tree->editable);
    QVERIFY(tree->deviceItem(QStringLiteral("d1")));
    emit tree->showChannels({QStringLiteral("d1/3")});
    QCOMPARE(archiveGrid->cells().value(0), QStringLiteral("d1/3"));

    // "Архив" on a live tile: the archive page with that channel.
    header->tabs->button(0)->click();
    QCOMPARE(pages->currentIndex(), 0);
    VideoGrid *live = pages->widget(0)->findChild<VideoGrid *>();
    QVERIFY(live && live != archiveGrid);
    emit live->archiveRequested(QStringLiteral("d1/1"));
    QCOMPARE(pages->currentIndex(), 1);
    QCOMPARE(header->tabs->checkedId(), 1);
    QVERIFY(archiveGrid->cells().contains(QStringLiteral("d1/1")));

    // And on a wall's tile.
    header->tabs->button(2)->click();
    VideoGrid wall(store.get());
    w->wireGrid(&wall);
    emit wall.archiveRequested(QStringLiteral("d1/2"));
    QCOMPARE(pages->currentIndex(), 1);
    QVERIFY(archiveGrid->cells().contains(QStringLiteral("d1/2")));
}

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"
