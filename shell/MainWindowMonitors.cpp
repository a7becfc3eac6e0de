// The main window's walls on additional screens: opening, closing and applying their records.

#include "shell/MainWindow.h"

#include "core/DeviceStore.h"
#include "core/ScreenFit.h"
#include "core/Theme.h"
#include "shell/MainWindowConstants.h"
#include "shell/MonitorWindow.h"
#include "shell/ScreenTitle.h"
#include "shell/ScreenWalls.h"
#include "video/VideoGrid.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWindow>

using namespace MainWindowConstants;

namespace {

// The main window lands this far inside its screen.
constexpr int kMainScreenOffset = 40;

} // namespace

QString MainWindow::screenTitle(QScreen *screen)
{
    return ScreenTitle::title(screen);
}

MonitorWindow *MainWindow::monitorWindow(const QString &screenName) const
{
    return walls->window(screenName);
}

QVector<MonitorWindow *> MainWindow::liveMonitors() const
{
    return walls->live();
}

bool MainWindow::viewBusy(const QString &viewId, const QString &screenName) const
{
    return walls->viewBusy(viewId, screenName);
}

QString MainWindow::freeViewFor(const QString &screenName, const QString &wantedView)
{
    return walls->freeViewFor(screenName, wantedView);
}

QVector<VideoGrid *> MainWindow::allGrids() const
{
    QVector<VideoGrid *> grids{grid};
    for (MonitorWindow *window : liveMonitors())
        grids.append(window->grid);
    return grids;
}

void MainWindow::openMonitor(QScreen *screen, const QString &viewId)
{
    if (!screen)
        return;
    const QString name = screen->name();
    if (MonitorWindow *open = monitorWindow(name)) {
        if (isVisible())
            open->showOnScreen(screen);
        return;
    }
    MonitorWindow *window = walls->create(screen, viewId, textPrompt);
    wireGrid(window->grid);
    walls->add(screen, window);
    window->showOnScreen(screen);
    // In the tray the wall waits, like the main grid, until the window returns.
    if (!isVisible() && tray) {
        window->grid->setSuspended(true);
        window->hide();
    }
    walls->refreshViews();
}

void MainWindow::closeMonitor(const QString &screenName, bool byProgram)
{
    walls->close(screenName, byProgram);
}

void MainWindow::applyMonitorConfig()
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    QWindow *native = windowHandle();
    for (QScreen *screen : screens) {
        if (screen->name() != store->mainScreen || !isVisible() || !native
            || native->screen() == screen)
            continue;
        const bool wasFullScreen = isFullScreen();
        if (wasFullScreen || isMaximized())
            showNormal();
        native->setScreen(screen);
        move(screen->availableGeometry().topLeft() + QPoint(kMainScreenOffset, kMainScreenOffset));
        ScreenFit::fitWindow(this, screen); // the size it returns to from maximised
        if (wasFullScreen) {
            Theme::fullScreenFriendly(this);
            showFullScreen();
        } else {
            showMaximized();
        }
    }

    QScreen *mainScreen = native ? native->screen() : nullptr;
    const QVector<DeviceStore::MonitorCfg> records = store->monitors; // opening adds records
    for (const DeviceStore::MonitorCfg &record : records) {
        QScreen *screen = nullptr;
        for (QScreen *candidate : screens) {
            if (candidate->name() == record.screen)
                screen = candidate;
        }
        if (!screen && record.autoOpen)
            continue; // waits for its screen
        const bool open = screen && record.autoOpen && (!native || screen != mainScreen);
        if (!open) {
            if (monitorWindow(record.screen))
                closeMonitor(record.screen, true);
            continue;
        }
        if (MonitorWindow *window = monitorWindow(record.screen)) {
            if (window->viewId == record.view || viewBusy(record.view, record.screen)
                || !store->view(record.view))
                continue;
            window->switchView(record.view);
            continue;
        }
        openMonitor(screen, record.view);
    }
}

void MainWindow::fillScreensMenu(QMenu *menu)
{
    menu->clear();
    QWindow *native = windowHandle();
    QScreen *mainScreen = native ? native->screen() : nullptr;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        QScreen *screen = screens.at(i);
        const QString text = tr("Монитор %1: %2").arg(QString::number(i + 1), screenTitle(screen));
        if (screen == mainScreen) {
            QAction *entry = menu->addAction(
                Theme::icon(QStringLiteral("view"), Theme::kTextDim, kIconSize),
                text + tr(" — главное окно"));
            entry->setEnabled(false);
            continue;
        }
        QAction *entry =
            menu->addAction(Theme::icon(QStringLiteral("view"), Theme::kText, kIconSize), text);
        entry->setCheckable(true);
        entry->setChecked(monitorWindow(screen->name()) != nullptr);
        const QPointer<QScreen> target(screen);
        connect(entry, &QAction::toggled, this, [this, target](bool on) {
            if (!target)
                return;
            if (on) {
                openMonitor(target, QString());
                return;
            }
            walls->forgetAutoOpen(target->name());
            closeMonitor(target->name(), true);
        });
    }
    if (screens.size() < 2) {
        menu->addSeparator();
        menu->addAction(tr("Подключён один монитор"))->setEnabled(false);
        menu->addAction(Theme::icon(QStringLiteral("add"), Theme::kText, kIconSize),
                        tr("Открыть доп. экран в окне"), this,
                        [this, here = QPointer<QScreen>(mainScreen)] { openMonitorInWindow(here); });
    }
    menu->addSeparator();
    menu->addAction(Theme::icon(QStringLiteral("settings"), Theme::kText, kIconSize),
                    tr("Настроить мониторы…"), this, [this] { openSettings(true, false); });
}

// With one screen the wall opens as an ordinary window beside the main one,
// and does not come back at the next start.
void MainWindow::openMonitorInWindow(QScreen *screen)
{
    if (!screen)
        return;
    openMonitor(screen, QString());
    if (MonitorWindow *window = monitorWindow(screen->name()))
        window->showNormal();
    walls->forgetAutoOpen(screen->name());
}
