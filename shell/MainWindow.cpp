// The main window's construction: its services, pages and live page, and the wiring between them.

#include "shell/MainWindow.h"

#include "archive/ArchivePage.h"
#include "archive/RecServer.h"
#include "core/Channel.h"
#include "core/CoalescedCall.h"
#include "core/DeviceStore.h"
#include "core/ScreenFit.h"
#include "core/ScreenFitFilter.h"
#include "core/Theme.h"
#include "details/DevicePropertiesDialog.h"
#include "details/DiskHealth.h"
#include "devices/DeviceTree.h"
#include "devices/DevicesPage.h"
#include "devices/DialogPrompts.h"
#include "discovery/ProbeQueue.h"
#include "discovery/StatusMonitor.h"
#include "protocols/PtzPanel.h"
#include "shell/BottomBar.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindowConstants.h"
#include "shell/MonitorWindow.h"
#include "shell/ScreenWalls.h"
#include "video/InputHeaders.h"
#include "video/TileStatus.h"
#include "video/VideoGrid.h"
#include "web/WebServer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace MainWindowConstants;

namespace {

constexpr int kDefaultWidth = 1600;
constexpr int kDefaultHeight = 920;
constexpr int kClockIntervalMs = 1000;
constexpr int kMessageHoldMs = 6000;

// Live page.
constexpr int kLeftMarginLeft = 8;
constexpr int kLeftMarginTop = 8;
constexpr int kLeftMarginRight = 4;
constexpr int kLeftMarginBottom = 8;
constexpr int kLeftSpacing = 6;
constexpr int kLeftPanelWidth = 270;
constexpr int kGridColumnWidth = 1330;
constexpr int kLeftPanelMinWidth = 200;

// Idle check.
constexpr int kIdleCheckMs = 5000;

// PTZ panel: placed this far from the right edge and the top of the window.
constexpr int kPtzRightGap = 40;
constexpr int kPtzTopGap = 120;

const QString kStretchKey = QStringLiteral("grid/stretch");

qint64 systemNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 (*g_clock)() = systemNow; // GUI thread only

void applyGridSettings(VideoGrid *g)
{
    g->stretch = QSettings().value(kStretchKey, true).toBool();
    g->showInfo = QSettings().value(kShowInfoKey, false).toBool();
    g->update();
}

// The video layer asks through hooks what the recording service and the disk
// monitor know; both answer through their process-wide instances, which are
// null before this window made them and after it is gone.
void installServiceHooks()
{
    InputHeaders::install(&RecServer::playHeaders);
    TileStatus::Hooks hooks;
    hooks.serviceRecords = [](const QString &cameraId) {
        const RecServer *service = RecServer::instance();
        return service && service->records(cameraId);
    };
    hooks.disk = [](const QString &cameraId) {
        const DiskHealth *health = DiskHealth::instance();
        if (!health)
            return TileStatus::Disk();
        const DiskHealth::Problem problem = health->forCamera(cameraId);
        return TileStatus::Disk{problem.level,
                                problem.level > 0 ? problem.tooltip() : QString()};
    };
    TileStatus::install(std::move(hooks));
}

// The archive page's own device tree: read-only, handing channels to the page.
void installArchiveTree()
{
    ArchivePage::installTreeMaker(
        [](DeviceStore *store, const ArchivePage::ShowChannels &showChannels) -> QWidget * {
            auto *tree = new DeviceTree(store);
            tree->editable = false;
            QObject::connect(tree, &DeviceTree::showChannels, tree, showChannels);
            return tree;
        });
}

} // namespace

MainWindow::MainWindow(DeviceStore *store, QWidget *parent)
    : QMainWindow(parent), store(store), ownPrompts(new DialogPrompts), prompts(ownPrompts.get())
{
    setWindowTitle(kProductName);
    resize(kDefaultWidth, kDefaultHeight);

    probeQueue = new ProbeQueue(store, this);
    statusMonitor = new StatusMonitor(store, this);
    walls = new ScreenWalls(store, this);
    connect(walls, &ScreenWalls::wallViewChanged, this, &MainWindow::refreshViews);

    header = buildHeader();

    pages = new QStackedWidget;
    pages->addWidget(buildLivePage());
    installArchiveTree();
    archivePage = new ArchivePage(store, nullptr);
    pages->addWidget(archivePage);
    connect(pages, &QStackedWidget::currentChanged, this,
            [this](int index) { archivePage->setActive(index == HeaderBar::kArchiveTab); });
    devicesPage = new DevicesPage(store, probeQueue, nullptr, DevicesPage::Fill::WhenShown);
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
    connect(recServer, &RecServer::changed, this, &MainWindow::updateSchedBtn);
    auto *diskHealth = new DiskHealth(store, this);
    installServiceHooks();
    connect(diskHealth, &DiskHealth::changed, this, [this] {
        for (VideoGrid *g : allGrids())
            g->update();
        tree->refreshDisks();
    });

    webServer = new WebServer(store, this);
    QTimer::singleShot(0, this, [this] { applyWebSettings(false); });

    connect(qApp, &QGuiApplication::screenAdded, this, &MainWindow::applyMonitorConfig);
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen *screen) {
        const QString name = screen->name(); // the screen is gone by the time the close runs
        QTimer::singleShot(0, this, [this, name] { closeMonitor(name, true); });
    });
    QTimer::singleShot(0, this, &MainWindow::applyMonitorConfig);

    connectServices();

    auto *clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, &MainWindow::updateClock);
    clock->start(kClockIntervalMs);
    updateClock();

    restoreWindowState();
    // Before its first show the window frame is not known; a window manager
    // reports it once the window is on the screen, and the frame goes into
    // the screen too.
    new ScreenFitFilter(this);
    wireGridCommands(grid);
    connect(grid, &VideoGrid::archiveRequested, this, [this](const QString &camId) {
        if (isFullScreen())
            toggleFullscreen();
        pages->setCurrentIndex(HeaderBar::kArchiveTab);
        archivePage->openCamera(camId);
    });
    connect(grid, &VideoGrid::fullscreenRequested, this, [this] {
        if (!isFullScreen())
            toggleFullscreen();
    });
    connect(grid, &VideoGrid::stretchChanged, this,
            [](bool on) { QSettings().setValue(kStretchKey, on); });
    applyGridSettings(grid);
    updateHeaderInfo();

    connect(grid, &VideoGrid::cellsChanged, this, &MainWindow::saveCurrentView);
    refreshViews();
    switchView(store->currentView);
    setPanelHidden(QSettings().value(kPanelHiddenKey, false).toBool());

    auto *fullScreenKey = new QShortcut(QKeySequence(Qt::Key_F11), this);
    fullScreenKey->setContext(Qt::ApplicationShortcut);
    // The key is application-wide, so it also reaches the walls on other
    // screens first: there it is the wall's own full screen that is meant.
    connect(fullScreenKey, &QShortcut::activated, this, [this] {
        if (auto *wall = qobject_cast<MonitorWindow *>(QApplication::activeWindow()))
            wall->toggleFullscreen();
        else
            toggleFullscreen();
    });
    auto *panelKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
    connect(panelKey, &QShortcut::activated, this, [this] {
        if (!isFullScreen())
            setPanelHidden(!panelHidden);
    });

    setupTray();

    if (store->devices.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::openDevicesPageWhenEmpty);

    lastActivity = now();
    qApp->installEventFilter(this);
    auto *idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, &MainWindow::checkIdle);
    idle->start(kIdleCheckMs);
    applyRole();
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
}

void MainWindow::setPrompts(Prompts *prompts)
{
    this->prompts = prompts ? prompts : ownPrompts.get();
}

void MainWindow::setWebServer(WebServer *server)
{
    delete webServer;
    webServer = server;
    webServer->setParent(this);
}

void MainWindow::setClockForTest(qint64 (*clock)())
{
    g_clock = clock ? clock : systemNow;
}

qint64 MainWindow::now()
{
    return g_clock();
}

// ------------------------------------------------------------ construction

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

void MainWindow::connectServices()
{
    connect(exportsButton, &QToolButton::clicked, archivePage, &ArchivePage::showExports);
    connect(archivePage, &ArchivePage::exportsChanged, header, &HeaderBar::showExports);
    headerRefresh =
        new CoalescedCall([this](const QSet<QString> &) { updateHeaderInfo(); }, this);
    connect(store, &DeviceStore::onlineChanged, headerRefresh,
            qOverload<>(&CoalescedCall::request));
    connect(store, &DeviceStore::devicesChanged, headerRefresh,
            qOverload<>(&CoalescedCall::request));
}

// The first size, or a geometry saved on a larger screen, would reach past a
// smaller one and put the header's buttons and the bottom bar out of reach.
// A first size opens on the window's own screen, a saved geometry on the
// screen it names.
void MainWindow::restoreWindowState()
{
    const QSettings settings;
    const bool restored = restoreGeometry(settings.value(kGeometryKey).toByteArray());
    const QScreen *target = restored ? QGuiApplication::screenAt(geometry().center()) : nullptr;
    ScreenFit::fitWindow(this, target ? target : screen());
    // The first sizes are the default window's shares: a window narrowed to
    // a laptop's screen gives the device list its share, not all of it,
    // and the grid with its bottom bar keeps the rest.
    if (!splitter->restoreState(settings.value(kSplitterKey).toByteArray()))
        splitter->setSizes({kLeftPanelWidth * width() / kDefaultWidth,
                            kGridColumnWidth * width() / kDefaultWidth});
}

void MainWindow::openDevicesPageWhenEmpty()
{
    // Users switched on with nobody logged in count as a non-administrator.
    if (isAdmin())
        devicesTab->click();
}

// ------------------------------------------------------------------ wiring

void MainWindow::wireGrid(VideoGrid *g)
{
    connect(store, &DeviceStore::deviceUpdated, g, &VideoGrid::reloadDevice);
    connect(store, &DeviceStore::namesChanged, g, [g] { g->update(); });
    wireGridCommands(g);
    connect(g, &VideoGrid::archiveRequested, this, [this](const QString &camId) {
        showNormal();
        raise();
        activateWindow();
        pages->setCurrentIndex(HeaderBar::kArchiveTab);
        archivePage->openCamera(camId);
    });
    applyGridSettings(g);
}

// What a grid's tiles ask of the window: messages, folders, renames and PTZ.
// Every grid of the program is wired alike.
void MainWindow::wireGridCommands(VideoGrid *g)
{
    connect(g, &VideoGrid::folderBlocked, this, &MainWindow::showFolderBlocked);
    connect(g, &VideoGrid::message, this, &MainWindow::showGridMessage);
    connect(g, &VideoGrid::renameRequested, this, [this](const QString &camId) {
        DevicePropertiesDialog::renameChannel(store, camId, this);
    });
    connect(g, &VideoGrid::propertiesRequested, this, [this](const QString &camId) {
        QString deviceId;
        int channel = 0;
        if (parseChannelId(camId, &deviceId, &channel))
            DevicePropertiesDialog::showFor(store, deviceId, isAdmin(), this);
    });
    connect(g, &VideoGrid::ptzRequested, this, &MainWindow::showPtz);
    g->admin = isAdmin();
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
    // The counts carry their own tool tip: the bar is narrow enough on a
    // laptop screen to cut them, and the last message's tip would tell
    // something else.
    const QString counts =
        tr("Потоков: %1 · с видео: %2").arg(QString::number(streams), QString::number(playing));
    hintLabel->setText(counts);
    hintLabel->setToolTip(counts);
}

void MainWindow::showFolderBlocked(const QString &preferred, const QString &used,
                                   const QString &reason)
{
    static bool shown = false;
    if (shown)
        return;
    shown = true;
    // One arg() call: a folder path holding "%2" is not substituted again.
    const QString why =
        reason.isEmpty() ? QString() : QStringLiteral("\n(") + reason + QLatin1Char(')');
    prompts->warning(this, tr("Нет доступа к папке"),
                     tr("Не удаётся сохранять файлы в папку:\n%1%2\n\nФайлы сохранены сюда:\n%3\n\n"
                        "Чтобы сохранять в нужную папку, выберите другую папку в Настройках или "
                        "дайте программе право записи в неё.")
                         .arg(preferred, why, used));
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
