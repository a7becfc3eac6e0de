// The tray icon: its menu, its recording status and its one balloon per run.

#include "shell/TrayIcon.h"

#include "archive/RecServer.h"
#include "core/Theme.h"
#include "shell/MainWindowConstants.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

using namespace MainWindowConstants;

namespace {

constexpr int kBalloonMs = 6000;

int g_trayForTest = -1; // -1: ask the system

} // namespace

bool TrayIcon::available()
{
    return g_trayForTest >= 0 ? g_trayForTest > 0 : QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::setAvailableForTest(int available)
{
    g_trayForTest = available;
}

TrayIcon::TrayIcon(QWidget *window, RecServer *recServer) : QObject(window), recServer(recServer)
{
    tray = new QSystemTrayIcon(QApplication::windowIcon(), this);
    tray->setToolTip(kProductName);

    auto *menu = new QMenu(window);
    QAction *open = menu->addAction(Theme::icon(QStringLiteral("view"), Theme::kText, kIconSize),
                                    tr("Открыть ORV.CAM Viewer"));
    open->setShortcut(QKeySequence());
    connect(open, &QAction::triggered, this, &TrayIcon::showRequested);
    menu->addSeparator();
    trayRecMenu = new QMenu(tr("Запись по расписанию"), menu);
    trayRecMenu->setIcon(Theme::icon(QStringLiteral("rec"), Theme::kText, kIconSize));
    trayRecAction = menu->addMenu(trayRecMenu);
    trayRecAction->setShortcut(QKeySequence());
    menu->addSeparator();
    QAction *quit = menu->addAction(Theme::icon(QStringLiteral("close"), Theme::kText, kIconSize),
                                    tr("Выход"));
    quit->setShortcut(QKeySequence());
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    tray->setContextMenu(menu);

    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            emit showRequested();
    });
    connect(tray, &QSystemTrayIcon::messageClicked, this, &TrayIcon::showRequested);
    connect(recServer, &RecServer::changed, this, &TrayIcon::updateStatus);
    updateStatus();

    tray->show();
}

void TrayIcon::updateStatus()
{
    const int n = recServer->activeCount();
    const QString status = n > 0 ? tr("Запись по расписанию: %1 кам.").arg(n)
                                 : tr("Запись по расписанию: нет");
    trayRecAction->setText(status);
    trayRecAction->setEnabled(n > 0 || !recServer->pausedNames().isEmpty());
    tray->setToolTip(kProductName + QLatin1Char('\n') + status);
}

void TrayIcon::showBalloonOnce()
{
    if (balloonShown)
        return;
    balloonShown = true;
    tray->showMessage(kProductName, balloonText(), QSystemTrayIcon::Information, kBalloonMs);
}

QString TrayIcon::balloonText() const
{
    const QString how = tr("Открыть — щелчок по значку, выход — правой кнопкой → «Выход».");
    if (recServer->activeCount() > 0)
        return tr("Программа работает в фоне, запись по расписанию продолжается. ") + how;
    return tr("Программа работает в фоне. ") + how;
}

void TrayIcon::markBalloonShown()
{
    balloonShown = true;
}

void TrayIcon::showWarning(const QString &text)
{
    tray->showMessage(kProductName, text, QSystemTrayIcon::Warning, kBalloonMs);
}

void TrayIcon::hide()
{
    tray->hide();
}
