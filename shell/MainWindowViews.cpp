// The main window's bottom bar wiring, its layouts and its saved views.

#include "shell/MainWindow.h"

#include "core/DeviceStore.h"
#include "devices/Prompts.h"
#include "shell/BottomBar.h"
#include "shell/MainWindowConstants.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QSettings>
#include <QToolButton>

using namespace MainWindowConstants;

namespace {

const QString kCustomGridProposal = QStringLiteral("6x4");
const QChar kGridSeparator = QLatin1Char('x');
const QString kHwAuto = QStringLiteral("auto");

} // namespace

BottomBar *MainWindow::buildBottomBar()
{
    auto *bar = new BottomBar;
    viewsCombo = bar->viewsCombo;
    hintLabel = bar->hintLabel;

    connect(bar->panelButton, &QToolButton::clicked, this,
            [this] { setPanelHidden(!panelHidden); });
    // activated fires only on the user's choice: refilling never switches.
    connect(viewsCombo, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { switchView(viewsCombo->itemData(index).toString()); });
    connect(bar->newViewAction, &QAction::triggered, this, &MainWindow::newView);
    connect(bar->renameViewAction, &QAction::triggered, this, &MainWindow::renameView);
    connect(bar->deleteViewAction, &QAction::triggered, this, &MainWindow::deleteView);
    connect(bar, &BottomBar::layoutChosen, this, &MainWindow::setLayoutName);
    connect(bar->customGridAction, &QAction::triggered, this, &MainWindow::customGrid);
    QMenu *screensMenu = bar->screensMenu;
    connect(screensMenu, &QMenu::aboutToShow, this,
            [this, screensMenu] { fillScreensMenu(screensMenu); });

    bar->infoButton->setChecked(QSettings().value(kShowInfoKey, false).toBool());
    connect(bar->infoButton, &QToolButton::toggled, this, [this](bool on) {
        grid->showInfo = on;
        grid->update();
        QSettings().setValue(kShowInfoKey, on);
    });
    bar->gpuButton->setChecked(store->hwDecode != kHwOff);
    connect(bar->gpuButton, &QToolButton::toggled, this, &MainWindow::setHwDecode);
    connect(bar->clearButton, &QToolButton::clicked, grid, &VideoGrid::clearAll);
    connect(bar->fullButton, &QToolButton::clicked, this, &MainWindow::toggleFullscreen);
    return bar;
}

void MainWindow::setLayoutName(const QString &name)
{
    grid->setLayoutName(name);
    bottomBar->showLayout(name);
}

void MainWindow::setTextPrompt(TextPrompt prompt)
{
    textPrompt = std::move(prompt);
}

void MainWindow::switchView(const QString &viewId)
{
    const ViewInfo *view = store->view(viewId);
    if (!view)
        return;
    if (viewBusy(viewId, QString())) {
        prompts->information(this, tr("Вид открыт"),
                             tr("Вид «%1» открыт на доп. экране. Выберите другой вид или закройте "
                                "доп. экран.")
                                 .arg(view->name));
        viewsCombo->setCurrentIndex(viewsCombo->findData(store->currentView));
        return;
    }
    store->currentView = viewId;
    store->scheduleSave();
    const ViewInfo copy = *view; // loading may change the registry under the pointer
    loadingView = true;
    grid->loadView(copy);
    loadingView = false;
    viewsCombo->setCurrentIndex(viewsCombo->findData(viewId));
    setLayoutName(grid->layout());
}

void MainWindow::refreshViews()
{
    viewsCombo->clear();
    for (const ViewInfo &view : store->views)
        viewsCombo->addItem(view.name, view.id);
    viewsCombo->setCurrentIndex(viewsCombo->findData(store->currentView));
}

void MainWindow::saveCurrentView()
{
    if (loadingView)
        return;
    ViewInfo *view = store->view(store->currentView);
    if (!view)
        return;
    view->layout = grid->layout();
    view->cells = grid->cells();
    view->streams = grid->streamModes();
    store->scheduleSave();
}

void MainWindow::newView()
{
    QString name;
    if (!TextQuestion::ask(textPrompt, this, tr("Новый вид"), tr("Название:"), tr("Вид %1").arg(store->views.size() + 1),
                 &name))
        return;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    const QString id = store->addView(name, grid->layout());
    refreshViews();
    switchView(id);
}

void MainWindow::renameView()
{
    ViewInfo *view = store->view(store->currentView);
    if (!view)
        return;
    QString name;
    if (!TextQuestion::ask(textPrompt, this, tr("Переименовать вид"), tr("Название:"), view->name, &name))
        return;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    view = store->view(store->currentView);
    if (!view)
        return;
    view->name = name;
    store->scheduleSave();
    refreshViews();
}

void MainWindow::deleteView()
{
    const ViewInfo *view = store->view(store->currentView);
    if (!view)
        return;
    const QString id = view->id;
    if (!prompts->confirm(this, tr("Удаление вида"), tr("Удалить вид «%1»?").arg(view->name)))
        return;
    store->removeView(id);
    refreshViews();
    switchView(store->currentView);
}

void MainWindow::customGrid()
{
    QString text;
    if (!TextQuestion::ask(textPrompt, this, tr("Своя сетка"), tr("Столбцы x строки (например 6x4):"), kCustomGridProposal,
                 &text))
        return;
    if (!text.contains(kGridSeparator))
        return;
    setLayoutName(text.trimmed());
}

void MainWindow::setHwDecode(bool on)
{
    store->hwDecode = on ? kHwAuto : kHwOff;
    store->scheduleSave();
    StreamManager::instance()->hwEnabled.store(on, std::memory_order_seq_cst);
    grid->restartAll();
}
