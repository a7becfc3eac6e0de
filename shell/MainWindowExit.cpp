// Leaving the program: the close of the main window, its questions and what it saves.

#include "shell/MainWindow.h"

#include "archive/ArchivePage.h"
#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "core/SettingsFile.h"
#include "devices/Prompts.h"
#include "shell/MainWindowConstants.h"
#include "shell/MonitorWindow.h"
#include "shell/ScreenWalls.h"
#include "shell/TrayIcon.h"
#include "video/VideoGrid.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QWindow>

using namespace MainWindowConstants;

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!quitting && !sessionEnds() && tray && closeToTray()) {
        event->ignore();
        hideToTray();
        return;
    }
    // Nothing is stopped or closed before the registry and the settings are
    // written: a refusal at a gate, or a failed save the operator does not
    // give up, leaves everything running. The window's state is kept as it
    // is out of full screen, to which a cancelled save returns.
    if (!confirmExit()) {
        event->ignore();
        return;
    }
    const bool wasFullScreen = isFullScreen();
    if (wasFullScreen)
        toggleFullscreen();
    if (!saveAtExit()) {
        if (wasFullScreen)
            toggleFullscreen();
        event->ignore();
        return;
    }
    for (VideoGrid *g : allGrids())
        g->stopAllRecordings();
    for (const QString &name : walls->screenNames())
        closeMonitor(name, true);
    if (tray)
        tray->hide();
    ended = true;
    event->accept();
    // After the loop a quit would only end the shutdown's own waits at once.
    if (!loopEnded)
        QCoreApplication::quit();
}

// No window can close or ask any more: what every exit keeps is kept all the
// same, but for the window's size, which the display no longer tells.
void MainWindow::endWithoutDisplay()
{
    if (ended)
        return;
    ended = true;
    for (VideoGrid *g : allGrids())
        g->stopAllRecordings();
    for (MonitorWindow *wall : liveMonitors())
        wall->save();
    saveCurrentView();
    store->save();
}

// A desktop session end counts only while the desktop asks (its fallback
// closes the windows then): one it cancels leaves every question in force.
bool MainWindow::sessionEnds() const
{
    return endRequested || qGuiApp->isSavingSession();
}

// Leaving every loop at once ends whatever is open: a question of the exit
// returns unanswered and the close under way goes on without the rest, and
// any other window's loop returns to the main one, after which
// closeAfterEnd closes the window. Loops started from then on return at once.
void MainWindow::endSession()
{
    endRequested = true;
    QCoreApplication::quit();
}

void MainWindow::closeAfterEnd()
{
    loopEnded = true;
    if (endRequested && !ended)
        close();
}

// The gates of the exit: the administrator's password, running exports,
// running manual recordings. A refusal at any of them leaves everything
// running; a password once given is not asked again until another user logs
// in or the window locks (exitConfirmed). Stopping and aborting are Yes
// answers: Enter and Escape keep them running. While the session ends nobody
// answers: the exit goes on, also past a question that was open when the end
// was asked for.
bool MainWindow::confirmExit()
{
    if (sessionEnds())
        return true;
    if (usersActive() && store->exitNeedsAdmin && !exitConfirmed) {
        LoginDialog dialog(store, tr("Выход из программы"), true, this);
        if (dialog.exec() != QDialog::Accepted)
            return sessionEnds();
        exitConfirmed = true;
    }
    const int exports = archivePage->exportsActive();
    if (exports != 0 &&
        !prompts->confirm(this, tr("Выход"),
                          tr("Идёт экспорт архива (заданий: %1). Прервать и выйти?").arg(exports)))
        return sessionEnds();
    int recordings = 0;
    for (VideoGrid *g : allGrids())
        recordings += g->recordingCount();
    return recordings == 0 ||
           prompts->confirm(
               this, tr("Выход"),
               tr("Идёт ручная запись (%1). Остановить запись и выйти?").arg(recordings)) ||
           sessionEnds();
}

// What the session changed goes into the registry, which is written now:
// the walls' views (the walls stay open until the save is settled), the main
// window's screen and its view; the window's size and side panel go into the
// settings file. A file that cannot be written would lose those changes
// silently: the operator sees why and may retry, leave without saving, or
// cancel the exit. While the session ends nobody can answer, so the failure
// is only logged. False when the exit is cancelled.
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
    for (;;) {
        const QString failure = writeAtExit();
        if (failure.isEmpty() || sessionEnds())
            return true;
        const int answer = prompts->question(
            this, tr("Выход"),
            tr("Не удалось сохранить настройки устройств: %1\n\nИзменения этого сеанса будут "
               "потеряны, если выйти сейчас.")
                .arg(failure),
            {{tr("Повторить"), QMessageBox::AcceptRole},
             {tr("Выйти без сохранения"), QMessageBox::DestructiveRole}},
            kRetry);
        if (answer == kLeaveUnsaved || sessionEnds())
            return true;
        if (answer != kRetry)
            return false;
    }
}

// Why the registry or the settings file was not written; empty when both were.
QString MainWindow::writeAtExit()
{
    if (!store->save())
        return store->saveError;
    QSettings settings;
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kSplitterKey, splitter->saveState());
    return SettingsFile::unsaved(settings);
}
