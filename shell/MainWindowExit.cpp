// Leaving the program: the close of the main window, its questions and what it saves.

#include "shell/MainWindow.h"

#include "archive/ArchivePage.h"
#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "devices/Prompts.h"
#include "shell/MainWindowConstants.h"
#include "shell/MonitorWindow.h"
#include "shell/ScreenWalls.h"
#include "shell/TrayIcon.h"
#include "video/VideoGrid.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QWindow>

using namespace MainWindowConstants;

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!quitting && tray && closeToTray()) {
        event->ignore();
        hideToTray();
        return;
    }
    // Nothing is stopped or closed before the registry is written: a refusal
    // at a gate, or a failed save the operator does not give up, leaves
    // everything running.
    if (!confirmExit() || !saveAtExit()) {
        event->ignore();
        return;
    }
    for (VideoGrid *g : allGrids())
        g->stopAllRecordings();
    if (isFullScreen())
        toggleFullscreen();
    for (const QString &name : walls->screenNames())
        closeMonitor(name, true);
    QSettings settings;
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kSplitterKey, splitter->saveState());
    if (tray)
        tray->hide();
    event->accept();
    QCoreApplication::quit();
}

void MainWindow::markSessionEnding()
{
    // The close that follows neither hides nor asks.
    quitting = true;
    sessionEnding = true;
}

void MainWindow::endSession()
{
    markSessionEnding();
    if (!close())
        QCoreApplication::quit();
}

// The gates of the exit: the administrator's password, running exports,
// running manual recordings. A refusal at any of them leaves everything
// running; a password once given is not asked again in this run. Stopping
// and aborting are Yes answers: Enter and Escape keep them running. While the
// session ends nobody answers: the exit goes on.
bool MainWindow::confirmExit()
{
    if (sessionEnding)
        return true;
    if (usersActive() && store->exitNeedsAdmin && !exitConfirmed) {
        LoginDialog dialog(store, tr("Выход из программы"), true, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        exitConfirmed = true;
    }
    const int exports = archivePage->exportsActive();
    if (exports != 0 &&
        !prompts->confirm(this, tr("Выход"),
                          tr("Идёт экспорт архива (заданий: %1). Прервать и выйти?").arg(exports)))
        return false;
    int recordings = 0;
    for (VideoGrid *g : allGrids())
        recordings += g->recordingCount();
    return recordings == 0 ||
           prompts->confirm(
               this, tr("Выход"),
               tr("Идёт ручная запись (%1). Остановить запись и выйти?").arg(recordings));
}

// What the session changed goes into the registry, which is written now:
// the walls' views (the walls stay open until the save is settled), the main
// window's screen and its view. A registry that cannot be written would lose
// those changes silently: the operator sees why and may retry, leave without
// saving, or cancel the exit. While the desktop session ends nobody can
// answer, so the failure is only logged. False when the exit is cancelled.
bool MainWindow::saveAtExit()
{
    for (MonitorWindow *wall : liveMonitors())
        wall->save();
    if (QWindow *native = windowHandle()) {
        if (native->screen())
            store->mainScreen = native->screen()->name();
    }
    saveCurrentView();

    enum { kRetry, kLeaveUnsaved };
    while (!store->save() && !sessionEnding) {
        const int answer = prompts->question(
            this, tr("Выход"),
            tr("Не удалось сохранить настройки устройств: %1\n\nИзменения этого сеанса будут "
               "потеряны, если выйти сейчас.")
                .arg(store->saveError),
            {{tr("Повторить"), QMessageBox::AcceptRole},
             {tr("Выйти без сохранения"), QMessageBox::DestructiveRole}},
            kRetry);
        if (answer == kLeaveUnsaved)
            return true;
        if (answer != kRetry)
            return false;
    }
    return true;
}
