// Leaving the program: the close of the main window, its questions and what it saves.

#include "shell/MainWindow.h"

#include "archive/ArchivePage.h"
#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "devices/Prompts.h"
#include "shell/MainWindowConstants.h"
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
    if (!confirmExit()) {
        event->ignore();
        return;
    }
    if (isFullScreen())
        toggleFullscreen();
    for (const QString &name : walls->screenNames())
        closeMonitor(name, true);
    if (QWindow *native = windowHandle()) {
        if (native->screen()) {
            store->mainScreen = native->screen()->name();
            store->scheduleSave();
        }
    }
    QSettings settings;
    settings.setValue(kGeometryKey, saveGeometry());
    settings.setValue(kSplitterKey, splitter->saveState());
    saveCurrentView();
    saveAtExit();
    if (tray)
        tray->hide();
    event->accept();
    QCoreApplication::quit();
}

// The gates of the exit: the administrator's password, running exports,
// running manual recordings. A refusal at any of them leaves everything
// running; a password once given is not asked again in this run.
bool MainWindow::confirmExit()
{
    if (usersActive() && store->exitNeedsAdmin && !exitConfirmed) {
        LoginDialog dialog(store, tr("Выход из программы"), true, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        exitConfirmed = true;
    }
    const QVector<Prompts::Choice> yes{{tr("Да"), QMessageBox::YesRole}};
    const int exports = archivePage->exportsActive();
    if (exports != 0
        && prompts->question(this, tr("Выход"),
                             tr("Идёт экспорт архива (заданий: %1). Прервать и выйти?").arg(exports),
                             yes, Prompts::kCancelled)
               != 0)
        return false;
    const QVector<VideoGrid *> grids = allGrids();
    int recordings = 0;
    for (VideoGrid *g : grids)
        recordings += g->recordingCount();
    if (recordings != 0) {
        if (prompts->question(this, tr("Выход"),
                              tr("Идёт ручная запись (%1). Остановить запись и выйти?").arg(recordings),
                              yes, Prompts::kCancelled)
            != 0)
            return false;
        for (VideoGrid *g : grids)
            g->stopAllRecordings();
    }
    return true;
}

// A registry that cannot be written would lose the session's changes
// silently: the operator sees why and may retry. While the desktop session
// ends nobody can answer, so the failure is only logged.
void MainWindow::saveAtExit()
{
    while (!store->save() && !sessionEnding) {
        const int retry = 0;
        const int answer = prompts->question(
            this, tr("Выход"),
            tr("Не удалось сохранить настройки устройств: %1\n\nИзменения этого сеанса будут "
               "потеряны, если выйти сейчас.")
                .arg(store->saveError),
            {{tr("Повторить"), QMessageBox::AcceptRole},
             {tr("Выйти без сохранения"), QMessageBox::DestructiveRole}},
            retry);
        if (answer != retry)
            return;
    }
}
