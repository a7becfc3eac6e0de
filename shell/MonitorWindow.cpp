#include "shell/MonitorWindow.h"

#include "core/DeviceStore.h"
#include "core/LayoutTemplate.h"
#include "core/ScreenFit.h"
#include "core/Theme.h"
#include "shell/ScreenTitle.h"
#include "video/VideoGrid.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 760;

// The bar above the grid.
constexpr int kBarHeight = 36;
constexpr int kBarMarginLeft = 10;
constexpr int kBarMarginTop = 2;
constexpr int kBarMarginRight = 6;
constexpr int kBarMarginBottom = 2;
constexpr int kBarSpacing = 4;
constexpr int kGapAfterTitle = 12;
constexpr int kGapAfterHint = 8;
constexpr int kViewBoxMinWidth = 160;
constexpr int kIconSize = 20;
constexpr int kButtonIconSize = 18;
constexpr int kLayoutIconSize = 18;
constexpr int kGridStretch = 1;

const QString kNewViewLayout = QStringLiteral("2x2");

// The combo box's standard model keeps an item's flags under this role;
// 0 leaves the entry visible but neither selectable nor enabled.
constexpr int kItemFlagsRole = Qt::UserRole - 1;

QToolButton *barBtn(const QString &icon, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Theme::icon(icon, Theme::kText, kIconSize));
    button->setIconSize(QSize(kButtonIconSize, kButtonIconSize));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

MonitorWindow::MonitorWindow(DeviceStore *store, const QString &screenName, const QString &viewId,
                             std::function<bool(const QString &)> isBusy)
    : QWidget(nullptr), screenName(screenName), viewId(viewId), store(store),
      isBusy(std::move(isBusy))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Доп. экран — ORV.CAM Viewer"));
    resize(kDefaultWidth, kDefaultHeight);

    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("BottomBar"));
    bar->setFixedHeight(kBarHeight);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(kBarMarginLeft, kBarMarginTop, kBarMarginRight, kBarMarginBottom);
    barLayout->setSpacing(kBarSpacing);

    titleLabel = new QLabel;
    titleLabel->setObjectName(QStringLiteral("Hint"));
    barLayout->addWidget(titleLabel);
    barLayout->addSpacing(kGapAfterTitle);

    viewBox = new QComboBox;
    viewBox->setMinimumWidth(kViewBoxMinWidth);
    viewBox->setToolTip(tr("Вид на этом мониторе (раскладка с камерами). Виды, открытые в "
                           "других окнах, недоступны"));
    barLayout->addWidget(viewBox);

    QToolButton *addButton = barBtn(QStringLiteral("add"), tr("Новый вид для этого монитора"), bar);
    barLayout->addWidget(addButton);

    layoutBox = new QComboBox;
    layoutBox->setIconSize(QSize(kLayoutIconSize, kLayoutIconSize));
    layoutBox->setToolTip(tr("Раскладка"));
    for (const LayoutTemplate &preset : LayoutTemplate::presets())
        layoutBox->addItem(
            Theme::layoutIcon(preset, kLayoutIconSize),
            QStringLiteral("%1 (%2)").arg(preset.name, QString::number(preset.cells.size())),
            preset.name);
    barLayout->addWidget(layoutBox);

    barLayout->addStretch();
    auto *hint = new QLabel(tr("Камеры — перетаскиванием из списка в главном окне"));
    hint->setObjectName(QStringLiteral("Hint"));
    barLayout->addWidget(hint);
    barLayout->addSpacing(kGapAfterHint);

    QToolButton *fullscreenButton =
        barBtn(QStringLiteral("fullscreen"), tr("Во весь экран / в окне (F11, Esc)"), bar);
    barLayout->addWidget(fullscreenButton);
    QToolButton *closeButton = barBtn(QStringLiteral("close"), tr("Закрыть доп. экран"), bar);
    barLayout->addWidget(closeButton);

    grid = new VideoGrid(store);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(grid, kGridStretch);

    // activated fires only on the user's choice: refilling the boxes never acts.
    connect(viewBox, QOverload<int>::of(&QComboBox::activated), this, &MonitorWindow::chooseView);
    connect(addButton, &QToolButton::clicked, this, &MonitorWindow::newView);
    connect(layoutBox, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { grid->setLayoutName(layoutBox->itemData(index).toString()); });
    connect(grid, &VideoGrid::cellsChanged, this, &MonitorWindow::save);
    connect(fullscreenButton, &QToolButton::clicked, this, &MonitorWindow::toggleFullscreen);
    connect(closeButton, &QToolButton::clicked, this, &QWidget::close);
    connect(grid, &VideoGrid::fullscreenRequested, this, [this] {
        if (!isFullScreen())
            enterFullscreen();
    });

    switchView(viewId);
}

// Children, the grid with its streams included, go with the widget tree.
MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::setTextPrompt(TextPrompt prompt)
{
    textPrompt = std::move(prompt);
}

void MonitorWindow::showOnScreen(QScreen *screen)
{
    if (screen) {
        titleLabel->setText(tr("Монитор: %1").arg(ScreenTitle::title(screen)));
        winId(); // the native window must exist before it can be given a screen
        if (QWindow *window = windowHandle())
            window->setScreen(screen);
        // The frame, where the platform reports one, fills the available
        // geometry: out of maximised the window stays within its screen.
        setGeometry(screen->availableGeometry().marginsRemoved(ScreenFit::frameMargins(this)));
    }
    if (!isFullScreen())
        showMaximized();
    raise();
}

void MonitorWindow::switchView(const QString &id)
{
    const ViewInfo *view = store->view(id);
    if (!view)
        return;
    viewId = id;
    const ViewInfo copy = *view; // loading may change the registry under the pointer
    loading = true;
    grid->loadView(copy);
    loading = false;
    selectLayout(grid->layout(), true);
    refreshViews();
    emit viewChanged(screenName, viewId);
}

void MonitorWindow::refreshViews()
{
    viewBox->clear();
    for (const ViewInfo &view : store->views) {
        if (view.id != viewId && isBusy && isBusy(view.id)) {
            viewBox->addItem(tr("%1 (открыт в другом окне)").arg(view.name), view.id);
            viewBox->setItemData(viewBox->count() - 1, 0, kItemFlagsRole);
            continue;
        }
        viewBox->addItem(view.name, view.id);
    }
    viewBox->setCurrentIndex(viewBox->findData(viewId));
}

void MonitorWindow::chooseView(int index)
{
    const QString id = viewBox->itemData(index).toString();
    if (!isBusy || !isBusy(id) || id == viewId)
        switchView(id);
    else
        refreshViews(); // puts the selection back on the window's own view
}

void MonitorWindow::newView()
{
    QString name;
    if (!TextQuestion::ask(textPrompt, this, tr("Новый вид"), tr("Название:"),
                 tr("Монитор — вид %1").arg(store->views.size() + 1), &name))
        return;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    switchView(store->addView(name, kNewViewLayout));
}

void MonitorWindow::save()
{
    if (loading)
        return;
    if (ViewInfo *view = store->view(viewId)) {
        view->layout = grid->layout();
        view->cells = grid->cells();
        view->streams = grid->streamModes();
        store->scheduleSave();
    }
    selectLayout(grid->layout(), false);
}

void MonitorWindow::selectLayout(const QString &name, bool firstWhenMissing)
{
    const int index = layoutBox->findData(name);
    if (index >= 0)
        layoutBox->setCurrentIndex(index);
    else if (firstWhenMissing)
        layoutBox->setCurrentIndex(0);
}

void MonitorWindow::toggleFullscreen()
{
    if (isFullScreen())
        leaveFullscreen();
    else
        enterFullscreen();
}

void MonitorWindow::enterFullscreen()
{
    fullScreen.enter(this);
}

// A wall taken out of full screen is no longer the one watched: its sound stops.
void MonitorWindow::leaveFullscreen()
{
    grid->muteAudio();
    fullScreen.leave(this);
}

void MonitorWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F11) {
        toggleFullscreen();
        return;
    }
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        leaveFullscreen();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MonitorWindow::closeEvent(QCloseEvent *event)
{
    save();
    if (!closingByProgram)
        emit closedByUser(screenName);
    QWidget::closeEvent(event);
}
