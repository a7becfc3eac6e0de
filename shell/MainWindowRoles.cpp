// The main window's roles: the logged-in user, the auto-lock and user switching.

#include "shell/MainWindow.h"

#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/LoginDialog.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindowConstants.h"
#include "video/VideoGrid.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QEvent>
#include <QEventLoop>
#include <QStackedWidget>
#include <QToolButton>

using namespace MainWindowConstants;

namespace {

constexpr int kUserIconSize = 20;
constexpr qint64 kMsPerMinute = 60000;

} // namespace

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
    if (user != userName)
        exitConfirmed = false;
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
    header->showUser(userName, Auth::roleTitle(userRole));
    userButton->setIcon(Theme::icon(QStringLiteral("user"),
                                    userRole == kAdminRole ? Theme::kAccent : Theme::kText,
                                    kUserIconSize));

    settingsButton->setVisible(admin);
    devicesTab->setVisible(admin);
    tree->editable = admin;
    for (VideoGrid *g : allGrids())
        g->admin = admin;

    if (!admin && pages->currentIndex() == HeaderBar::kDevicesTab) {
        pages->setCurrentIndex(HeaderBar::kLiveTab);
        devicesTab->group()->button(HeaderBar::kLiveTab)->setChecked(true);
    }
}

void MainWindow::lockScreen()
{
    if (!usersActive() || locked)
        return;
    locked = true;
    exitConfirmed = false;
    centralWidget()->hide();
    setWindowTitle(tr("Заблокировано"));

    // Closing the dialog opens it again: only a login unlocks.
    for (;;) {
        LoginDialog dialog(store, tr("Программа заблокирована"), false, this);
        dialog.hideCancel();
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
            setUser(dialog.user, dialog.role);
            break;
        }
    }
    centralWidget()->show();
    setWindowTitle(kProductName);
    locked = false;
    lastActivity = now();
}

void MainWindow::switchUser()
{
    LoginDialog dialog(store, tr("Смена пользователя"), false, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    setUser(dialog.user, dialog.role);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        lastActivity = now();
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::checkIdle()
{
    if (store->autoLockMinutes <= 0 || !usersActive() || locked)
        return;
    if (now() - lastActivity <= store->autoLockMinutes * kMsPerMinute)
        return;
    // A minimised window counts as visible; a window in the tray asks at its next show.
    if (isVisible()) {
        lockScreen();
    } else {
        loginNeeded = true;
        exitConfirmed = false;
    }
}
