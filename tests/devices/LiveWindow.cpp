#include "devices/LiveWindow.h"

#include "common/ConfigDir.h"
#include "common/ModalAnswer.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "devices/TreeMenu.h"
#include "protocols/VendorAddresses.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QtTest>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kTileInset = 2; // the border the overlay draws

} // namespace

void LiveWindow::prepare(const QString &configDir)
{
    startAs(QStringLiteral("Vistora"));
    useConfigDir(configDir);
    Theme::apply(*qApp);
    VendorAddresses::install();
}

DeviceStore *LiveWindow::loaded(DeviceStore *store)
{
    store->load(); // a fresh file, as the program starts
    return store;
}

LiveWindow::LiveWindow()
{
    window.resize(kWidth, kHeight);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return;
    tree = livePage(&window)->findChild<DeviceTree *>();
    grid = livePage(&window)->findChild<VideoGrid *>();
    pages = window.findChild<QStackedWidget *>();
}

bool LiveWindow::ready() const
{
    return tree && grid && pages;
}

bool LiveWindow::addDevice(const std::function<void(QDialog *)> &fill)
{
    tree->setCurrentItem(nullptr);
    return runDialogFrom(QPoint(10, tree->viewport()->height() - 3),
                         QStringLiteral("Добавить устройство…"), fill);
}

bool LiveWindow::editDevice(const QString &deviceId, const std::function<void(QDialog *)> &fill)
{
    QTreeWidgetItem *item = tree->deviceItem(deviceId);
    if (!item)
        return false;
    tree->scrollToItem(item);
    return runDialogFrom(tree->visualItemRect(item).center(),
                         QStringLiteral("Изменить устройство…"), fill);
}

bool LiveWindow::runDialogFrom(const QPoint &at, const QString &entry,
                               const std::function<void(QDialog *)> &fill)
{
    bool answered = false;
    QTimer *watch = answerNextDialog<QDialog>([&](QDialog *dialog) {
        answered = true;
        fill(dialog);
    });
    std::unique_ptr<QMenu> menu = TreeMenu::build(tree, at);
    QAction *action = actionNamed(*menu, entry);
    if (action)
        action->trigger(); // runs the dialog modally
    if (!answered)
        delete watch;
    return answered;
}

QString LiveWindow::tileStatus(int cell) const
{
    const auto &decoder = grid->tiles.at(size_t(cell)).decoder;
    return decoder ? decoder->statusText() : QString();
}

bool LiveWindow::tilePlaying(int cell) const
{
    const auto &decoder = grid->tiles.at(size_t(cell)).decoder;
    return decoder && decoder->frameSeq > 0;
}

int LiveWindow::tileColours(const QImage &shot, int cell) const
{
    const QRect tile = grid->cellRect(cell)
                           .translated(grid->mapTo(&window, QPoint(0, 0)))
                           .adjusted(kTileInset, kTileInset, -kTileInset, -kTileInset);
    return ScreenShot::colours(shot, tile);
}

QString LiveWindow::saveShot(const QImage &shot, const QString &name) const
{
    const QString path = ScreenShot::save(shot, name);
    qInfo("screenshot: %s", qPrintable(path));
    return path;
}

bool LiveWindow::chooseVendor(QDialog *dialog, const QString &vendor)
{
    for (QComboBox *combo : dialog->findChildren<QComboBox *>()) {
        const int row = combo->findData(vendor);
        if (row >= 0) {
            combo->setCurrentIndex(row);
            return true;
        }
    }
    return false;
}

void LiveWindow::setPassword(QDialog *dialog, const QString &password)
{
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
        if (edit->echoMode() == QLineEdit::Password)
            edit->setText(password);
    }
}

bool LiveWindow::fillCustom(QDialog *dialog, const QString &name, const QString &host,
                            const QString &mainAddress)
{
    auto *nameEdit = editWithPlaceholder(dialog, QStringLiteral("например: Склад, регистратор 1"));
    auto *hostEdit = editWithPlaceholder(dialog, QStringLiteral("192.168.1.108"));
    auto *mainEdit = editWithPlaceholder(
        dialog, QStringLiteral("rtsp://IP:554/путь?channel={ch}  или  http://IP/video.cgi"));
    if (!nameEdit || !hostEdit || !mainEdit || !chooseVendor(dialog, QStringLiteral("custom")))
        return false;
    nameEdit->setText(name);
    QTest::keyClicks(hostEdit, host);
    mainEdit->setText(mainAddress);
    return true;
}
