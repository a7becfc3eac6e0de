// What follows the settings window, and the web interface's start, restart and stop.

#include "shell/MainWindow.h"

#include "archive/RecServer.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "devices/Prompts.h"
#include "settings/SettingsDialog.h"
#include "shell/MainWindowConstants.h"
#include "shell/TrayIcon.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"
#include "web/TlsServer.h"
#include "web/WebServer.h"

#include <QComboBox>
#include <QSettings>

using namespace MainWindowConstants;

namespace {

const QString kPfxPassKey = QStringLiteral("web/pfxPass");

} // namespace

void MainWindow::openSettings(bool showMonitors, bool showRecording)
{
    if (!isAdmin())
        return;
    runSettings(showMonitors, showRecording);
}

void MainWindow::runSettings(bool showMonitors, bool showRecording)
{
    const bool usersBefore = usersActive();
    const QString hwBefore = store->hwDecode;

    SettingsDialog dialog(store, userName, this, prompts);
    if (showMonitors)
        dialog.showMonitorsTab();
    if (showRecording)
        dialog.showRecordingTab();
    dialog.setRecordStatus(recServer->activeNames(), recServer->problems());
    dialog.setWebStatus(webServer->isRunning(), webServer->port, webStartError);
    if (dialog.exec() != QDialog::Accepted)
        return;

    if (store->hwDecode != hwBefore) {
        StreamManager::instance()->hwEnabled.store(store->hwDecode != kHwOff);
        for (VideoGrid *g : allGrids())
            g->restartAll();
    }
    grid->update();

    const QString shownView = viewsCombo->currentData().toString();
    refreshViews();
    if (store->currentView != shownView)
        switchView(store->currentView);

    applyMonitorConfig();
    applyWebSettings(true);

    const bool usersNow = usersActive();
    if (!usersNow) {
        setUser(QString(), QString());
        return;
    }
    if (!usersBefore && userName.isEmpty()) {
        for (const DeviceStore::User &user : store->users) {
            if (user.role == kAdminRole) {
                setUser(user.name, user.role);
                break;
            }
        }
    }
    if (const DeviceStore::User *user = store->user(userName))
        setUser(userName, user->role);
    else
        setUser(QString(), QString());
}

void MainWindow::applyWebSettings(bool interactive)
{
    if (!WebServer::enabledSetting()) {
        webServer->stop();
        webStartError.clear();
        return;
    }
    const quint16 port = WebServer::portSetting();
    const QString signature =
        QStringLiteral("%1|%2|%3|%4")
            .arg(QString::number(port), TlsServer::httpsSetting() ? QStringLiteral("1")
                                                                  : QStringLiteral("0"),
                 TlsServer::pfxSetting(), QSettings().value(kPfxPassKey).toString());
    if (webServer->isRunning() && signature == webSignature)
        return;
    webSignature = signature;

    QString error;
    if (webServer->start(port, &error)) {
        webStartError.clear();
        return;
    }
    webStartError = error;
    StreamLog::write(
        QStringLiteral("Веб-интерфейс: не удалось открыть порт %1 — %2").arg(QString::number(port), error));
    if (interactive)
        prompts->warning(this, tr("Веб-интерфейс"),
                         tr("Не удалось запустить веб-интерфейс на порту %1: %2\n\nВозможно, порт "
                            "занят другой программой — выберите другой.")
                             .arg(QString::number(port), error));
    else
        tellWebStartFailed(error);
}

void MainWindow::tellWebStartFailed(const QString &error)
{
    // Nobody asked for this start: where the operator looks now, once.
    const QString text = tr("Веб-интерфейс не запущен: %1").arg(error);
    if (tray && !isVisible())
        tray->showWarning(text);
    else
        showGridMessage(text);
}
