// The recording service's state on the header button, and its control menu.

#include "shell/MainWindow.h"

#include "archive/RecServer.h"
#include "core/Theme.h"
#include "shell/MainWindowConstants.h"
#include "shell/TrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <functional>

using namespace MainWindowConstants;

namespace {

const QString kListSeparator = QStringLiteral(", ");

} // namespace

void MainWindow::updateSchedBtn()
{
    const int active = recServer->activeCount();
    const QStringList problems = recServer->problems();
    const QStringList paused = recServer->pausedNames();
    recButton->setVisible(active > 0 || !problems.isEmpty() || !paused.isEmpty());
    recButton->setIcon(Theme::icon(QStringLiteral("rec"),
                                   active > 0 ? Theme::kDanger : Theme::kTextDim, kIconSize));
    if (active > 0)
        recButton->setText(tr("Запись: %1").arg(active));
    else
        recButton->setText(paused.isEmpty() ? tr("Запись: ошибка") : tr("Запись остановлена"));

    QStringList tip;
    tip << (active > 0 ? tr("Служба записи пишет: %1").arg(recServer->activeNames().join(kListSeparator))
                       : tr("Сейчас ничего не пишется"));
    if (!problems.isEmpty())
        tip << tr("Проблемы:") << problems;
    if (!paused.isEmpty())
        tip << tr("Остановлено вручную: %1").arg(paused.join(kListSeparator));
    tip << tr("Нажмите — остановить / возобновить запись");
    recButton->setToolTip(tip.join(QLatin1Char('\n')));
}

void MainWindow::fillSchedMenu(QMenu *menu)
{
    // clear() keeps the submenus an earlier opening made: they go first.
    const QList<QMenu *> earlier =
        menu->findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly);
    menu->clear();
    qDeleteAll(earlier);
    const QVector<QPair<QString, QString>> cameras = recServer->active();
    const QStringList paused = recServer->pausedNames();
    // From the tray, while a login is pending or the screen is locked, the
    // items stay usable and ask for an administrator's login when chosen.
    const bool fromTray = tray && menu == tray->recMenu();
    const bool admin = fromTray && (loginNeeded || locked) && usersActive() ? true : isAdmin();
    // Rights are checked again when an entry fires: a disabled entry can
    // still be triggered, and the per-camera entries are enabled inside
    // their disabled submenu.
    const auto guarded = [this, fromTray](std::function<void()> action) {
        return [this, fromTray, action] {
            if (fromTray ? trayAdminAllowed() : isAdmin())
                action();
        };
    };

    if (!cameras.isEmpty()) {
        QAction *stopAll = menu->addAction(
            Theme::icon(QStringLiteral("rec"), Theme::kDanger, kIconSize), tr("Остановить запись"),
            this, guarded([this] { recServer->stopAll(); }));
        stopAll->setEnabled(admin);
        if (cameras.size() > 1) {
            QMenu *one = menu->addMenu(tr("Остановить камеру"));
            one->setEnabled(admin);
            for (const auto &camera : cameras) {
                const QString id = camera.first;
                one->addAction(camera.second, this,
                               guarded([this, id] { recServer->stopCamera(id); }));
            }
        }
    }
    if (!paused.isEmpty()) {
        QAction *resume = menu->addAction(
            Theme::icon(QStringLiteral("play"), Theme::kText, kIconSize),
            tr("Возобновить запись (остановлено: %1)").arg(paused.size()), this,
            guarded([this] { recServer->resumeAll(); }));
        resume->setToolTip(paused.join(kListSeparator));
        resume->setEnabled(admin);
    }
    if (!admin)
        menu->addAction(tr("Останавливать запись может администратор"))->setEnabled(false);
    menu->addSeparator();
    QAction *settings =
        menu->addAction(Theme::icon(QStringLiteral("settings"), Theme::kText, kIconSize),
                        tr("Настройки записи…"), this, [this, fromTray] {
                            if (!fromTray) {
                                openSettings(false, true);
                            } else if (trayAdminAllowed()) {
                                runSettings(false, true);
                            }
                        });
    settings->setEnabled(admin);
}
