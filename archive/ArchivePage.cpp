#include "archive/ArchivePage.h"

#include "archive/Archive.h"
#include "archive/ExportDialog.h"
#include "archive/ExportWindow.h"
#include "archive/RecServer.h"
#include "archive/RecordSearch.h"
#include "archive/Timeline.h"
#include "archive/TransportBar.h"
#include "core/CameraInfo.h"
#include "core/DeviceStore.h"
#include "core/ElidedLabel.h"
#include "core/LayoutTemplate.h"
#include "core/Theme.h"
#include "video/VideoGrid.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char kSourceKey[] = "archive/source";
const char kLayoutProperty[] = "layout";
constexpr int kTickMs = 250;
constexpr int kExportDefaultSeconds = 300;
constexpr int kButtonIconSize = 20;
constexpr int kPlayIconSize = 24;
constexpr int kLayoutIconSize = 22;
constexpr int kLeftPanelWidth = 240;
constexpr int kCalendarHeight = 220;
constexpr int kSourceButtonHeight = 28;
constexpr int kClockWidth = 170;

struct Zoom {
    const char *text;
    int seconds;
};
const Zoom kZooms[] = {{"24 ч", 86400}, {"6 ч", 21600}, {"1 ч", 3600}, {"10 мин", 600}};
const char *const kLayouts[] = {"1x1", "2x2", "3x3", "4x4"};

ArchivePage::TreeMaker &treeMaker()
{
    static ArchivePage::TreeMaker maker;
    return maker;
}

ArchivePage::Clock &clockSeam()
{
    static ArchivePage::Clock clock;
    return clock;
}

QString emptyGridHint()
{
    return ArchivePage::tr("Перетащите каналы из списка слева, выберите дату в календаре");
}

} // namespace

void ArchivePage::installTreeMaker(TreeMaker maker)
{
    treeMaker() = std::move(maker);
}

void ArchivePage::setClockForTests(Clock clock)
{
    clockSeam() = std::move(clock);
}

QDateTime ArchivePage::now()
{
    return clockSeam() ? clockSeam()() : QDateTime::currentDateTime();
}

QDate ArchivePage::today()
{
    return now().date();
}

ArchivePage::ArchivePage(DeviceStore *store, QWidget *parent) : QWidget(parent), store(store)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *splitter = new QSplitter(Qt::Horizontal);
    layout->addWidget(splitter);

    QWidget *left = buildLeftPanel();

    auto *right = new QWidget;
    auto *rightBox = new QVBoxLayout(right);
    rightBox->setContentsMargins(0, 0, 0, 0);
    rightBox->setSpacing(0);
    grid = new VideoGrid(store);
    grid->setArchiveMode([this](const CameraInfo &camera) { return urlFor(camera); });
    grid->setLayoutName(QStringLiteral("2x2"));
    grid->setPaused(true);
    rightBox->addWidget(grid, 1);
    rightBox->addWidget(buildTransportBar());
    timeline = new Timeline;
    rightBox->addWidget(timeline);
    auto *legend =
        new QLabel(tr("<span style='color:#27ae60'>■</span> Постоянная запись &nbsp; "
                      "<span style='color:#f1c40f'>■</span> Движение / событие &nbsp; "
                      "<span style='color:#e74c3c'>■</span> Тревога &nbsp; "
                      "<span style='color:#9b59b6'>■</span> Вручную &nbsp;&nbsp; "
                      "Колесо мыши — масштаб, перетаскивание — сдвиг, щелчок — перейти"));
    legend->setObjectName(QStringLiteral("Hint"));
    legend->setTextFormat(Qt::RichText);
    legend->setContentsMargins(10, 2, 10, 4);
    // Wrapped, so that the legend never makes the main window wider than a
    // small screen.
    legend->setWordWrap(true);
    rightBox->addWidget(legend);

    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({270, 1200});

    connectParts();

    auto *space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    space->setContext(Qt::WidgetWithChildrenShortcut);
    connect(space, &QShortcut::activated, this, [this] { setPaused(!paused); });

    ticker = new QTimer(this);
    connect(ticker, &QTimer::timeout, this, &ArchivePage::tick);
    ticker->start(kTickMs);

    timeline->setDay(today());
    rebuildRows();
    setExportRunner([this](const QVector<QString> &channels, const QVector<QString> &ticked,
                           const QDateTime &from,
                           const QDateTime &to) { runExportDialog(channels, ticked, from, to); });
}

ArchivePage::~ArchivePage()
{
    // A search must not report into a page that is half destroyed.
    dropSearches();
}

QWidget *ArchivePage::buildLeftPanel()
{
    auto *left = new QWidget;
    left->setObjectName(QStringLiteral("LeftPanel"));
    left->setMinimumWidth(kLeftPanelWidth);
    auto *box = new QVBoxLayout(left);
    box->setContentsMargins(8, 8, 8, 8);
    box->setSpacing(8);

    sourceRow = new QWidget;
    auto *sourceBox = new QHBoxLayout(sourceRow);
    sourceBox->setContentsMargins(0, 0, 0, 0);
    sourceBox->setSpacing(0);
    auto *sourceGroup = new QButtonGroup(this);
    sourceGroup->setExclusive(true);
    auto sourceButton = [&](const QString &text, const QString &tip) {
        auto *button = new QToolButton;
        button->setText(text);
        button->setToolTip(tip);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(kSourceButtonHeight);
        sourceGroup->addButton(button);
        sourceBox->addWidget(button);
        return button;
    };
    deviceButton =
        sourceButton(tr("Устройства"), tr("Архив с карт памяти камер и дисков регистраторов"));
    serverButton =
        sourceButton(tr("Сервер записи"),
                     tr("Записи службы записи этого компьютера (Настройки → «Сервер записи»)"));
    box->addWidget(sourceRow);
    // Until the recording service is known to be there, only the devices'
    // archive is offered.
    Archive::setSource(Archive::Device);
    deviceButton->setChecked(true);
    deviceButton->hide();
    serverButton->hide();
    sourceRow->hide();
    if (RecServer::available())
        showSources(); // before the toggle handler: the stored choice triggers nothing
    connect(serverButton, &QToolButton::toggled, this, &ArchivePage::switchSource);
    // Found only through the service manager, whose answer comes later: the
    // stored choice then switches the source through the handler.
    if (sourceRow->isHidden())
        RecServer::whenAvailable(this, [this] { showSources(); });

    auto *channelsHint = new QLabel(tr("Каналы (перетащите в окно или дважды щёлкните)"));
    channelsHint->setObjectName(QStringLiteral("Hint"));
    channelsHint->setWordWrap(true);
    box->addWidget(channelsHint);

    if (treeMaker())
        tree = treeMaker()(store, [this](const QVector<QString> &ids) { placeChannels(ids); });
    if (!tree)
        tree = new QWidget;
    box->addWidget(tree, 1);

    calendar = new QCalendarWidget;
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setMaximumDate(today());
    calendar->setSelectedDate(today());
    calendar->setFirstDayOfWeek(Qt::Monday);
    calendar->setMinimumHeight(kCalendarHeight);
    if (auto *prev = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_prevmonth")))
        prev->setIcon(Theme::icon(QStringLiteral("left"), Theme::kText, 16));
    if (auto *next = calendar->findChild<QToolButton *>(QStringLiteral("qt_calendar_nextmonth")))
        next->setIcon(Theme::icon(QStringLiteral("right"), Theme::kText, 16));
    box->addWidget(calendar);
    return left;
}

QToolButton *ArchivePage::transportButton(const QString &iconName, const QString &tip)
{
    auto *button = new QToolButton;
    if (!iconName.isEmpty())
        button->setIcon(Theme::icon(iconName, Theme::kText, kButtonIconSize));
    button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

QWidget *ArchivePage::buildTransportBar()
{
    auto *bar = new TransportBar;
    QHBoxLayout *box = bar->controls();

    backButton = transportButton(QStringLiteral("rewind"), tr("Назад на 30 с"));
    playButton = transportButton(QStringLiteral("play"), tr("Воспроизведение / пауза (пробел)"));
    playButton->setIconSize(QSize(kPlayIconSize, kPlayIconSize));
    forwardButton = transportButton(QStringLiteral("forward"), tr("Вперёд на 30 с"));
    nextButton = transportButton(QStringLiteral("next"), tr("К следующей записи"));
    cutButton =
        transportButton(QStringLiteral("cut"),
                        tr("Ножницы: отметьте на шкале начало и конец фрагмента для экспорта"));
    cutButton->setCheckable(true);
    exportButton = transportButton(QStringLiteral("export"), tr("Экспорт фрагмента в MP4…"));
    // Export comes with its dialog and queue window; until then it is off.
    cutButton->setEnabled(false);
    exportButton->setEnabled(false);
    for (QToolButton *button : {backButton, playButton, forwardButton, nextButton})
        box->addWidget(button);
    box->addSpacing(10);
    box->addWidget(cutButton);
    box->addWidget(exportButton);
    box->addSpacing(12);

    clock = new QLabel(QStringLiteral("—"));
    clock->setObjectName(QStringLiteral("Clock"));
    clock->setMinimumWidth(kClockWidth);
    box->addWidget(clock);
    box->addSpacing(12);
    // Where the row leaves less room than the empty page's hint needs, the
    // hint takes a line of its own; a longer one is still shortened with
    // "…" rather than widening the window, and its tool tip holds it whole.
    hint = new ElidedLabel;
    hint->setObjectName(QStringLiteral("Hint"));
    hint->ensurePolished();
    bar->addHint(hint, hint->fontMetrics().horizontalAdvance(emptyGridHint()));

    for (const Zoom &zoom : kZooms) {
        auto *button = new QToolButton;
        const QString text = tr(zoom.text);
        button->setText(text);
        button->setToolTip(tr("Масштаб шкалы: %1").arg(text));
        button->setAutoRaise(true);
        button->setMinimumSize(34, 30);
        QFont font = button->font();
        font.setPointSizeF(8.5);
        button->setFont(font);
        const int seconds = zoom.seconds;
        connect(button, &QToolButton::clicked, this,
                [this, seconds] { timeline->zoomTo(seconds); });
        box->addWidget(button);
    }
    box->addSpacing(12);

    layoutGroup = new QButtonGroup(this);
    layoutGroup->setExclusive(true);
    for (const char *name : kLayouts) {
        const QString layoutName = QLatin1String(name);
        const LayoutTemplate layout = LayoutTemplate::byName(layoutName);
        auto *button = new QToolButton;
        button->setObjectName(QStringLiteral("LayoutBtn"));
        button->setCheckable(true);
        button->setIcon(Theme::layoutIcon(layout, kLayoutIconSize));
        button->setIconSize(QSize(kLayoutIconSize, kLayoutIconSize));
        button->setToolTip(tr("Окон: %1").arg(layout.cells.size()));
        button->setProperty(kLayoutProperty, layoutName);
        button->setChecked(layoutName == QLatin1String("2x2"));
        layoutGroup->addButton(button);
        box->addWidget(button);
    }
    return bar;
}

void ArchivePage::connectParts()
{
    connect(backButton, &QToolButton::clicked, this, [this] { step(-30); });
    connect(forwardButton, &QToolButton::clicked, this, [this] { step(30); });
    connect(playButton, &QToolButton::clicked, this, [this] { setPaused(!paused); });
    connect(nextButton, &QToolButton::clicked, this, [this] {
        const QDateTime next = timeline->nextRecord(current().addSecs(60));
        if (next.isValid())
            seek(next);
    });
    connect(cutButton, &QToolButton::toggled, this, [this](bool on) {
        timeline->setSelectMode(on);
        showHint(on ? tr("Ножницы: щёлкните на шкале начало фрагмента, затем конец (или "
                         "протяните мышью)")
                    : QString());
    });
    connect(exportButton, &QToolButton::clicked, this, [this] { exportPeriod({}); });
    connect(layoutGroup, &QButtonGroup::buttonClicked, this, [this](QAbstractButton *button) {
        setLayoutName(button->property(kLayoutProperty).toString());
    });
    // placeCameras reports every changed cell: one rebuild (and one reopen
    // while playing) per burst, or sixteen channels start 136 searches.
    cellsTimer = new QTimer(this);
    cellsTimer->setSingleShot(true);
    cellsTimer->setInterval(0);
    connect(grid, &VideoGrid::cellsChanged, cellsTimer, qOverload<>(&QTimer::start));
    connect(cellsTimer, &QTimer::timeout, this, [this] {
        rebuildRows();
        if (playStart.isValid() && !paused)
            seek(current());
    });
    connect(grid, &VideoGrid::message, this, &ArchivePage::showHint);
    connect(grid, &VideoGrid::folderBlocked, this, &ArchivePage::folderBlocked);
    connect(timeline, &Timeline::seekRequested, this, &ArchivePage::seek);
    connect(timeline, &Timeline::selectionFinished, this,
            [this](const QDateTime &from, const QDateTime &to) {
                cutButton->setChecked(false);
                openExport(from, to, {});
            });
    connect(grid, &VideoGrid::exportRequested, this,
            [this](const QString &camId) { exportPeriod({camId}); });
    connect(calendar, &QCalendarWidget::selectionChanged, this,
            [this] { dayChanged(calendar->selectedDate()); });
    connect(store, &DeviceStore::deviceUpdated, grid, &VideoGrid::reloadDevice);
    // After a user switch the next viewer must not see the rows of channels
    // outside their archive right.
    connect(store, &DeviceStore::accessChanged, this, &ArchivePage::rebuildRows);
}

// ------------------------------------------------------------ source switch

void ArchivePage::showSources()
{
    if (QSettings().value(QLatin1String(kSourceKey)).toString() == QLatin1String("server")) {
        Archive::setSource(Archive::Server);
        serverButton->setChecked(true);
    }
    deviceButton->show();
    serverButton->show();
    sourceRow->show();
}

void ArchivePage::switchSource(bool server)
{
    Archive::setSource(server ? Archive::Server : Archive::Device);
    QSettings().setValue(QLatin1String(kSourceKey),
                         server ? QStringLiteral("server") : QStringLiteral("device"));
    const bool wasPlaying = playStart.isValid() && !paused;
    const QDateTime t = current();
    rebuildRows();
    if (playStart.isValid()) {
        seek(t);
        if (!wasPlaying)
            setPaused(true);
    }
}

// ----------------------------------------------------------------- channels

void ArchivePage::placeChannels(const QVector<QString> &ids)
{
    int target;
    if (grid->selected >= 0 && ids.size() == 1) {
        target = grid->selected;
    } else {
        target = grid->firstFreeCell();
        if (target < 0)
            target = 0;
    }
    grid->placeCameras(ids, target);
}

void ArchivePage::openCamera(const QString &cameraId)
{
    const QVector<QString> cells = grid->cells();
    int target = -1;
    bool othersShown = false;
    for (int i = 0; i < cells.size(); ++i) {
        if (cells.at(i) == cameraId)
            target = i;
        else if (!cells.at(i).isEmpty())
            othersShown = true;
    }
    if (target < 0 && !othersShown) {
        setLayoutName(QStringLiteral("1x1"));
        target = 0;
    } else if (target < 0) {
        target = grid->firstFreeCell();
        if (target < 0)
            target = grid->selected >= 0 ? grid->selected : 0;
    }
    followClock();
    if (!playStart.isValid() && calendar->selectedDate() != today())
        calendar->setSelectedDate(today());
    if (grid->cells().value(target) != cameraId)
        grid->assignCamera(target, cameraId);
    tree->setFocus();
}

void ArchivePage::setLayoutName(const QString &name)
{
    grid->setLayoutName(name);
    for (QAbstractButton *button : layoutGroup->buttons()) {
        if (button->property(kLayoutProperty).toString() == name)
            button->setChecked(true);
    }
}

// --------------------------------------------------------- rows and searches

void ArchivePage::dropSearches()
{
    // Cancelled and disconnected first: a late answer must never reach a row
    // of the new list or lower its pending count.
    for (RecordSearch *search : qAsConst(searches)) {
        search->disconnect(this);
        search->cancel();
        search->deleteLater();
    }
    searches.clear();
}

void ArchivePage::rebuildRows()
{
    dropSearches();
    rows.clear();
    QStringList names;
    const QVector<QString> cells = grid->cells();
    for (const QString &id : cells) {
        if (id.isEmpty() || rows.contains(id))
            continue;
        if (!store->visible(id, DeviceStore::ArchiveRight))
            continue;
        CameraInfo camera;
        if (!store->channel(id, &camera))
            continue;
        rows.append(id);
        names.append(camera.name);
    }
    timeline->setRows(names);
    pending = 0;
    failed = 0;
    noArchive = 0;
    if (rows.isEmpty()) {
        showHint(emptyGridHint());
        return;
    }

    const QDate day = timeline->shownDay();
    const Archive::Source source = Archive::source();
    // A search may report inside start: the list is walked by index over a
    // copy, so a handler running meanwhile sees a consistent page. The walk
    // itself counts as pending, so that the round ends only after it, once
    // the cursor is wanted and the search hint is shown.
    const QVector<QString> ids = rows;
    pending = 1;
    for (int i = 0; i < ids.size(); ++i) {
        CameraInfo camera;
        store->channel(ids.at(i), &camera);
        const DeviceInfo *device = store->device(camera.deviceId);
        if (!device || !Archive::supported(*device, source)) {
            timeline->setRowStatus(i, tr("архив для этого устройства пока не поддерживается"));
            ++noArchive;
            continue;
        }
        auto *search = new RecordSearch(this);
        searches.append(search);
        ++pending;
        timeline->setRowStatus(i, tr("поиск записей…"));
        connect(search, &RecordSearch::finished, this,
                [this, i, search](const QVector<RecordSegment> &segments, const QString &error) {
                    searchFinished(i, search, segments, error);
                });
        search->start(*device, camera.channel, day, source);
    }
    showHint(tr("Поиск записей…"));
    if (!playStart.isValid())
        wantCursor = true;
    if (--pending == 0)
        searchesDone();
}

void ArchivePage::searchFinished(int row, const RecordSearch *search,
                                 const QVector<RecordSegment> &segments, const QString &error)
{
    timeline->setSegments(row, segments);
    if (!error.isEmpty()) {
        timeline->setRowStatus(row, error);
        ++failed;
    } else if (!search->warning.isEmpty()) {
        timeline->setRowStatus(row, QStringLiteral("⚠ ") + search->warning);
    } else if (segments.isEmpty()) {
        timeline->setRowStatus(row, tr("нет записей за этот день"));
    }
    --pending;
    if (pending == 0)
        searchesDone();
}

// -------------------------------------------------------------------- export

void ArchivePage::setExportRunner(ExportRunner runner)
{
    exportRunner = std::move(runner);
    const bool on = bool(exportRunner);
    cutButton->setEnabled(on);
    exportButton->setEnabled(on);
    grid->exportEnabled = on;
}

void ArchivePage::reportExports(int active, int total)
{
    activeExports = active;
    emit exportsChanged(active, total);
}

void ArchivePage::setExportWindow(QWidget *window)
{
    exportWindow = window;
}

void ArchivePage::showExports()
{
    if (!exportWindow)
        return;
    exportWindow->show();
    exportWindow->raise();
    exportWindow->activateWindow();
}

int ArchivePage::exportsActive() const
{
    return exportWindow ? activeExports : 0;
}

void ArchivePage::openExport(const QDateTime &from, const QDateTime &to,
                             const QVector<QString> &ticked)
{
    if (rows.isEmpty()) {
        showHint(tr("Сначала добавьте каналы в окна архива"));
        return;
    }
    if (exportRunner)
        exportRunner(rows, ticked, from, to);
}

void ArchivePage::runExportDialog(const QVector<QString> &channels, const QVector<QString> &ticked,
                                  const QDateTime &from, const QDateTime &to)
{
    ExportDialog dialog(store, channels, ticked, from, to, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QVector<ExportRequest> requests = dialog.requests();
    if (requests.isEmpty())
        return;
    auto *window = qobject_cast<ExportWindow *>(exportWindow.data());
    if (!window) {
        window = new ExportWindow(this);
        connect(window, &ExportWindow::changed, this,
                [this, window] { reportExports(window->activeCount(), window->count()); });
        setExportWindow(window);
    }
    window->add(requests);
    showExports();
}

void ArchivePage::exportPeriod(const QVector<QString> &ticked)
{
    if (timeline->firstMark() >= 0 && timeline->secondMark() >= 0) {
        openExport(timeline->selectionFrom(), timeline->selectionTo(), ticked);
        return;
    }
    const QDateTime from = current();
    openExport(from, from.addSecs(kExportDefaultSeconds), ticked);
}

QString ArchivePage::hintText() const
{
    return hint->text();
}

void ArchivePage::showHint(const QString &text)
{
    hint->setText(text);
    hint->setToolTip(text);
}

QString ArchivePage::clockText() const
{
    return clock->text();
}
