#include "shell/MainWindow.h"

#include "archive/ArchivePage.h"
#include "archive/RecServer.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "core/StreamLog.h"
#include "details/DiskHealth.h"
#include "devices/DeviceTree.h"
#include "devices/DevicesPage.h"
#include "devices/DialogPrompts.h"
#include "discovery/ProbeQueue.h"
#include "discovery/StatusMonitor.h"
#include "protocols/PtzPanel.h"
#include "shell/HeaderBar.h"
#include "shell/Theme.h"
#include "video/VideoGrid.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString kProductName = QStringLiteral("ORV.CAM Viewer");
const QString kAdminRole = QStringLiteral("admin");
const QString kClockFormat = QStringLiteral("dd.MM.yyyy  HH:mm:ss");

constexpr int kDefaultWidth = 1600;
constexpr int kDefaultHeight = 920;
constexpr int kClockIntervalMs = 1000;
constexpr int kMessageHoldMs = 6000;
constexpr int kIconSize = 20;
constexpr int kUserIconSize = 20;

// Live page.
constexpr int kLeftMarginLeft = 8;
constexpr int kLeftMarginTop = 8;
constexpr int kLeftMarginRight = 4;
constexpr int kLeftMarginBottom = 8;
constexpr int kLeftSpacing = 6;
constexpr int kLeftPanelWidth = 270;
constexpr int kGridColumnWidth = 1330;
constexpr int kLeftPanelMinWidth = 200;

// Bottom bar.
constexpr int kBottomBarHeight = 44;
constexpr int kBottomMarginH = 10;
constexpr int kBottomMarginV = 4;
constexpr int kBottomSpacing = 2;

// PTZ panel: placed this far from the right edge and the top of the window.
constexpr int kPtzRightGap = 40;
constexpr int kPtzTopGap = 120;

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kSplitterKey = QStringLiteral("window/splitter");
const QString kStretchKey = QStringLiteral("grid/stretch");
const QString kPfxPassKey = QStringLiteral("web/pfxPass");

qint64 systemNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 (*g_clock)() = systemNow; // GUI thread only

qint64 now()
{
    return g_clock();
}

void applyGridSettings(VideoGrid *g)
{
    g->stretch = QSettings().value(kStretchKey, true).toBool();
    g->update();
}

} // namespace

MainWindow::MainWindow(DeviceStore *store, QWidget *parent)
    : QMainWindow(parent), store(store), ownPrompts(new DialogPrompts), prompts(ownPrompts.get())
{
    setWindowTitle(kProductName);
    resize(kDefaultWidth, kDefaultHeight);

    probeQueue = new ProbeQueue(store, this);
    statusMonitor = new StatusMonitor(store, this);

    header = buildHeader();

    pages = new QStackedWidget;
    pages->addWidget(buildLivePage());
    archivePage = new ArchivePage(store, nullptr);
    pages->addWidget(archivePage);
    connect(pages, &QStackedWidget::currentChanged, this,
            [this](int index) { archivePage->setActive(index == HeaderBar::kArchiveTab); });
    devicesPage = new DevicesPage(store, probeQueue, nullptr);
    pages->addWidget(devicesPage);

    auto *central = new QWidget;
    auto *centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(header, 0);
    centralLayout->addWidget(pages, 1);
    setCentralWidget(central);

    // One channel goes to the selected tile; more fill from the first free one.
    connect(tree, &DeviceTree::showChannels, this, [this](const QVector<QString> &ids) {
        const bool oneIntoSelected = ids.size() == 1 && grid->selected >= 0;
        grid->placeCameras(ids, oneIntoSelected ? grid->selected : grid->firstFreeCell());
    });
    connect(tree, &DeviceTree::addDevice, devicesPage, &DevicesPage::addDevice);
    connect(tree, &DeviceTree::editDevice, devicesPage, &DevicesPage::editDevice);
    connect(grid, &VideoGrid::stats, this, &MainWindow::showGridStats);
    connect(store, &DeviceStore::deviceUpdated, grid, &VideoGrid::reloadDevice);
    connect(store, &DeviceStore::namesChanged, grid, [this] { grid->update(); });
    connect(pages, &QStackedWidget::currentChanged, this, [this](int index) {
        if (QAbstractButton *tab = devicesTab->group()->button(index))
            tab->setChecked(true);
    });
    connect(archivePage, &ArchivePage::folderBlocked, this, &MainWindow::showFolderBlocked);

    recServer = new RecServer(store, this);
    auto *diskHealth = new DiskHealth(store, this);
    connect(diskHealth, &DiskHealth::changed, this, [this] {
        grid->update();
        tree->refreshDisks();
    });

    webServer = new WebServer(store, this);
    QTimer::singleShot(0, this, [this] { applyWebSettings(false); });

    // When the session ends, the close that follows neither hides nor asks.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] {
        quitting = true;
        exitConfirmed = true;
    });

    connectServices();

    auto *clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, &MainWindow::updateClock);
    clock->start(kClockIntervalMs);
    updateClock();

    restoreWindowState();
    applyGridSettings(grid);
    updateHeaderInfo();

    if (store->devices.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::openDevicesPageWhenEmpty);

    lastActivity = now();
    applyRole();
}

MainWindow::~MainWindow() = default;

void MainWindow::setPrompts(Prompts *prompts)
{
    this->prompts = prompts ? prompts : ownPrompts.get();
}

void MainWindow::setClockForTest(qint64 (*clock)())
{
    g_clock = clock ? clock : systemNow;
}

// ------------------------------------------------------------ construction

HeaderBar *MainWindow::buildHeader()
{
    auto *bar = new HeaderBar;
    devicesTab = bar->devicesTab;
    infoLabel = bar->infoLabel;
    clockLabel = bar->clockLabel;
    userButton = bar->userButton;
    exportsButton = bar->exportsButton;
    recButton = bar->recButton;
    settingsButton = bar->settingsButton;

    connect(bar->tabs, &QButtonGroup::idClicked, this,
            [this](int id) { pages->setCurrentIndex(id); });

    // The archive page, the settings window, switching users and full screen
    // are not part of the program yet; their entries stay visible but cannot
    // be used until they are.
    bar->tabs->button(HeaderBar::kArchiveTab)->setEnabled(false);
    settingsButton->setEnabled(false);
    bar->fullScreenButton->setEnabled(false);
    bar->switchUserAction->setEnabled(false);
    connect(bar->lockAction, &QAction::triggered, this, &MainWindow::lockScreen);
    return bar;
}

QWidget *MainWindow::buildLivePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("LivePage"));
    leftPanel = new QWidget;
    auto *leftLayout = new QVBoxLayout(leftPanel);
    leftLayout->setContentsMargins(kLeftMarginLeft, kLeftMarginTop, kLeftMarginRight,
                                   kLeftMarginBottom);
    leftLayout->setSpacing(kLeftSpacing);

    auto *search = new QLineEdit;
    search->setPlaceholderText(tr("Поиск устройства или канала"));
    search->setClearButtonEnabled(true);
    search->addAction(Theme::icon(QStringLiteral("search"), Theme::kTextDim, kIconSize),
                      QLineEdit::LeadingPosition);
    tree = new DeviceTree(store, nullptr);
    connect(search, &QLineEdit::textChanged, tree, &DeviceTree::setFilter);
    leftLayout->addWidget(search, 0);
    leftLayout->addWidget(tree, 1);

    grid = new VideoGrid(store, nullptr);
    bottomBar = buildBottomBar();

    auto *gridColumn = new QWidget;
    auto *gridLayout = new QVBoxLayout(gridColumn);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    gridLayout->addWidget(grid, 1);
    gridLayout->addWidget(bottomBar, 0);

    splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(leftPanel);
    splitter->addWidget(gridColumn);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kLeftPanelWidth, kGridColumnWidth});
    splitter->setChildrenCollapsible(false);
    leftPanel->setMinimumWidth(kLeftPanelMinWidth);

    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(splitter);
    return page;
}

QWidget *MainWindow::buildBottomBar()
{
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("BottomBar"));
    bar->setFixedHeight(kBottomBarHeight);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(kBottomMarginH, kBottomMarginV, kBottomMarginH, kBottomMarginV);
    layout->setSpacing(kBottomSpacing);

    layout->addStretch();
    hintLabel = new QLabel;
    hintLabel->setObjectName(QStringLiteral("Hint"));
    layout->addWidget(hintLabel);
    return bar;
}

void MainWindow::connectServices()
{
    connect(exportsButton, &QToolButton::clicked, archivePage, &ArchivePage::showExports);
    connect(archivePage, &ArchivePage::exportsChanged, header, &HeaderBar::showExports);
    connect(store, &DeviceStore::onlineChanged, this, &MainWindow::updateHeaderInfo);
    connect(store, &DeviceStore::devicesChanged, this, &MainWindow::updateHeaderInfo);
}

void MainWindow::restoreWindowState()
{
    const QSettings settings;
    restoreGeometry(settings.value(kGeometryKey).toByteArray());
    splitter->restoreState(settings.value(kSplitterKey).toByteArray());
}

void MainWindow::openDevicesPageWhenEmpty()
{
    // Users switched on with nobody logged in count as a non-administrator.
    if (isAdmin())
        devicesTab->click();
}

void MainWindow::updateClock()
{
    clockLabel->setText(QDateTime::currentDateTime().toString(kClockFormat));
}

// ------------------------------------------------------------------ wiring

void MainWindow::wireGrid(VideoGrid *g)
{
    connect(store, &DeviceStore::deviceUpdated, g, &VideoGrid::reloadDevice);
    connect(store, &DeviceStore::namesChanged, g, [g] { g->update(); });
    applyGridSettings(g);
}

void MainWindow::updateHeaderInfo()
{
    int channels = 0;
    for (const DeviceInfo &device : store->devices)
        channels += store->channelsOfDevice(device.id).size();
    infoLabel->setText(
        tr("Устройств онлайн: <b style='color:#2ecc40'>%1</b> / %2   ·   Каналов: %3")
            .arg(store->onlineCount())
            .arg(store->devices.size())
            .arg(channels));
}

void MainWindow::showGridMessage(const QString &text)
{
    hintLabel->setText(text);
    hintLabel->setToolTip(text);
    messageUntil = now() + kMessageHoldMs;
}

void MainWindow::showGridStats(int streams, int playing)
{
    if (now() < messageUntil)
        return;
    hintLabel->setText(tr("Потоков: %1 · с видео: %2").arg(streams).arg(playing));
}

void MainWindow::showFolderBlocked(const QString &preferred, const QString &used)
{
    static bool shown = false;
    if (shown)
        return;
    shown = true;
    // One arg() call: a folder path holding "%2" is not substituted again.
    prompts->warning(this, tr("Нет доступа к папке"),
                     tr("Не удаётся сохранять файлы в папку:\n%1\n\nФайлы сохранены сюда:\n%2\n\n"
                        "Чтобы сохранять в нужную папку, выберите другую папку в Настройках или "
                        "дайте программе право записи в неё.")
                         .arg(preferred, used));
}

void MainWindow::showPtz(const QString &channelId)
{
    if (!ptzPanel)
        ptzPanel = new PtzPanel(store, this);
    ptzPanel->setCamera(channelId);
    if (!ptzPanel->isVisible()) {
        QWidget *anchor = QApplication::activeWindow();
        if (!anchor)
            anchor = this;
        const QRect area = anchor->geometry();
        ptzPanel->adjustSize();
        ptzPanel->move(area.right() - ptzPanel->width() - kPtzRightGap, area.top() + kPtzTopGap);
    }
    ptzPanel->show();
    ptzPanel->raise();
    ptzPanel->activateWindow();
}

void MainWindow::applyWebSettings(bool interactive)
{
    if (!WebServer::enabledSetting()) {
        webServer->stop();
        return;
    }
    const quint16 port = WebServer::portSetting();
    const QString signature =
        QStringLiteral("%1|%2|%3|%4")
            .arg(QString::number(port), TlsServer::httpsSetting() ? QStringLiteral("1")
                                                                  : QStringLiteral("0"),
                 TlsServer::pfxSetting(), QSettings().value(kPfxPassKey).toString());
    if (webServer->isRunning() && signature == webSignature)
        return;
    webSignature = signature;

    QString error;
    if (webServer->start(port, &error))
        return;
    StreamLog::write(
        QStringLiteral("Веб-интерфейс: не удалось открыть порт %1 — %2").arg(QString::number(port), error));
    if (interactive)
        prompts->warning(this, tr("Веб-интерфейс"),
                         tr("Не удалось запустить веб-интерфейс на порту %1: %2\n\nВозможно, порт "
                            "занят другой программой — выберите другой.")
                             .arg(QString::number(port), error));
}

// ------------------------------------------------------------ user and role

bool MainWindow::usersActive() const
{
    return store->securityEnabled && !store->users.isEmpty();
}

bool MainWindow::isAdmin() const
{
    return !usersActive() || userRole == kAdminRole;
}

void MainWindow::setUser(const QString &user, const QString &role)
{
    userName = user;
    userRole = role;
    applyRole();
}

void MainWindow::applyRole()
{
    if (store->viewer != userName)
        store->setViewer(userName);
    updateHeaderInfo();
    const bool admin = isAdmin();

    userButton->setVisible(usersActive() && !userName.isEmpty());
    userButton->setText(userName);
    userButton->setIcon(Theme::icon(QStringLiteral("user"),
                                    userRole == kAdminRole ? Theme::kAccent : Theme::kText,
                                    kUserIconSize));
    userButton->setToolTip(Auth::roleTitle(userRole));

    settingsButton->setVisible(admin);
    devicesTab->setVisible(admin);
    tree->editable = admin;

    if (!admin && pages->currentIndex() == HeaderBar::kDevicesTab) {
        pages->setCurrentIndex(HeaderBar::kLiveTab);
        devicesTab->group()->button(HeaderBar::kLiveTab)->setChecked(true);
    }
}

void MainWindow::startInTray()
{
    showMinimized();
    if (usersActive() && userName.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::lockScreen);
}

void MainWindow::lockScreen()
{
    if (!usersActive() || locked)
        return;
    locked = true;
    centralWidget()->hide();
    setWindowTitle(tr("Заблокировано"));

    // Cancelling or closing the dialog opens it again: only a login unlocks.
    for (;;) {
        LoginDialog dialog(store, tr("Программа заблокирована"), false, this);
        dialog.setWindowModality(Qt::ApplicationModal);
        bool finished = false;
        QEventLoop loop;
        connect(&dialog, &QDialog::finished, &loop, [&finished, &loop] {
            finished = true;
            loop.quit();
        });
        dialog.show();
        loop.exec(QEventLoop::DialogExec);
        // The application is quitting: its nested loops end without the
        // dialog having been answered. The window stays locked to the end.
        if (!finished)
            return;
        if (dialog.result() == QDialog::Accepted) {
            userName = dialog.user;
            userRole = dialog.role;
            break;
        }
    }
    applyRole();
    centralWidget()->show();
    setWindowTitle(kProductName);
    locked = false;
    lastActivity = now();
}
