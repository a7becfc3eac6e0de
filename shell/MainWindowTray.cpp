// The main window in the tray, in full screen, and with its side panel hidden.

#include "shell/MainWindow.h"

#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "settings/TrayOption.h"
#include "shell/BottomBar.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindowConstants.h"
#include "shell/MonitorWindow.h"
#include "shell/TrayIcon.h"
#include "video/VideoGrid.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>

using namespace MainWindowConstants;

void MainWindow::setTrayAvailableForTest(int available)
{
    TrayIcon::setAvailableForTest(available);
}

bool MainWindow::closeToTray()
{
    return TrayOption::closeToTray();
}

void MainWindow::setCloseToTray(bool on)
{
    TrayOption::setCloseToTray(on);
}

void MainWindow::setupTray()
{
    if (!TrayIcon::available())
        return;
    tray = new TrayIcon(this, recServer);
    connect(tray, &TrayIcon::showRequested, this, &MainWindow::showFromTray);
    connect(tray, &TrayIcon::quitRequested, this, &MainWindow::quitApp);
    QMenu *recMenu = tray->recMenu();
    connect(recMenu, &QMenu::aboutToShow, this, [this, recMenu] { fillSchedMenu(recMenu); });
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void MainWindow::startInTray()
{
    if (tray) {
        if (usersActive() && userName.isEmpty())
            loginNeeded = true;
        hideToTray();
        tray->markBalloonShown();
        return;
    }
    showMinimized();
    if (usersActive() && userName.isEmpty())
        QTimer::singleShot(0, this, &MainWindow::lockScreen);
}

void MainWindow::hideToTray()
{
    grid->setSuspended(true);
    for (MonitorWindow *window : liveMonitors()) {
        window->grid->setSuspended(true);
        window->hide();
    }
    hide();
    // Whoever comes to the tray next logs in first: the window is locked.
    if (usersActive()) {
        loginNeeded = true;
        exitConfirmed = false;
    }
    if (tray)
        tray->showBalloonOnce();
}

void MainWindow::showFromTray()
{
    if (isVisible() && !isMinimized()) {
        raise();
        activateWindow();
        return;
    }
    if (loginNeeded && usersActive()) {
        LoginDialog dialog(store, tr("Вход"), false, nullptr);
        if (dialog.exec() != QDialog::Accepted)
            return;
        setUser(dialog.user, dialog.role);
    }
    loginNeeded = false;
    lastActivity = now();
    grid->setSuspended(false);
    for (MonitorWindow *window : liveMonitors()) {
        window->grid->setSuspended(false);
        window->show();
    }
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

bool MainWindow::trayAdminAllowed()
{
    if (!(loginNeeded || locked) || !usersActive())
        return isAdmin();
    // The tray stays usable while the window is locked or hidden: an
    // administrator's login is the only way to its administrator actions.
    LoginDialog dialog(store, tr("Вход"), true, nullptr);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return dialog.role == kAdminRole;
}

void MainWindow::quitApp()
{
    quitting = true;
    close();
    quitting = false;
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && isFullScreen()) {
        toggleFullscreen();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::toggleFullscreen()
{
    if (isFullScreen()) {
        grid->muteAudio();
        header->show();
        leftPanel->setVisible(!panelHidden);
        bottomBar->show();
        fullScreen.leave(this);
        return;
    }
    pages->setCurrentIndex(HeaderBar::kLiveTab);
    header->hide();
    leftPanel->hide();
    bottomBar->hide();
    fullScreen.enter(this);
}

void MainWindow::setPanelHidden(bool hidden)
{
    panelHidden = hidden;
    if (!isFullScreen())
        leftPanel->setVisible(!hidden);
    bottomBar->showPanelHidden(hidden);
    QSettings().setValue(kPanelHiddenKey, hidden);
}
