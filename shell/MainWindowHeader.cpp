// The main window's header: building it, and its counters and clock.

#include "shell/MainWindow.h"

#include "core/DeviceStore.h"
#include "core/ElidedLabel.h"
#include "shell/HeaderBar.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>

namespace {

const QString kClockFormat = QStringLiteral("dd.MM.yyyy  HH:mm:ss");

} // namespace

HeaderBar *MainWindow::buildHeader()
{
    auto *bar = new HeaderBar;
    devicesTab = bar->devicesTab;
    infoLabel = bar->infoLabel;
    clockLabel = bar->clockLabel;
    userButton = bar->userButton;
    exportsButton = bar->exportsButton;
    recButton = bar->recButton;
    settingsButton = bar->settingsButton;

    connect(bar->tabs, &QButtonGroup::idClicked, this,
            [this](int id) { pages->setCurrentIndex(id); });

    connect(settingsButton, &QToolButton::clicked, this, [this] { openSettings(false, false); });
    QMenu *recMenu = recButton->menu();
    connect(recMenu, &QMenu::aboutToShow, this, [this, recMenu] { fillSchedMenu(recMenu); });
    connect(bar->fullScreenButton, &QToolButton::clicked, this, &MainWindow::toggleFullscreen);
    connect(bar->switchUserAction, &QAction::triggered, this, &MainWindow::switchUser);
    connect(bar->lockAction, &QAction::triggered, this, &MainWindow::lockScreen);
    return bar;
}

void MainWindow::updateClock()
{
    clockLabel->setText(QDateTime::currentDateTime().toString(kClockFormat));
}

void MainWindow::updateHeaderInfo()
{
    ++headerUpdateCount;
    int channels = 0;
    for (const DeviceInfo &device : store->devices)
        channels += store->channelsOfDevice(device.id).size();
    infoLabel->setText(
        tr("Устройств онлайн: <b style='color:#2ecc40'>%1</b> / %2   ·   Каналов: %3")
            .arg(QString::number(store->onlineCount()), QString::number(store->devices.size()),
                 QString::number(channels)));
    // The counters give way on a narrow screen; their tip reads them whole.
    infoLabel->setToolTip(infoLabel->plainText());
}
