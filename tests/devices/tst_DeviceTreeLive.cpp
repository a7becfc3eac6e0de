#include "common/ConfigDir.h"
#include "common/ModalAnswer.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "devices/TreeMenu.h"
#include "fakes/RtspTestServer.h"
#include "shell/MainWindow.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

// The whole road of a device as a person takes it: a fresh configuration,
// "Добавить устройство…" in the tree's menu, the device dialog filled in for
// a "custom" device whose main address is a local RTSP test stream, the
// question after the (not yet available) detection answered with Yes, the
// channel shown in the grid from the tree, and live frames on the tile. A
// screenshot is kept beside the test program (or in VISTORA_SHOT_DIR).
class tst_DeviceTreeLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void addDeviceAndWatch();

private:
    QTemporaryDir dir;
};

namespace {

constexpr int kFirstFrameMs = 20000;
constexpr int kAdvanceMs = 5000;

} // namespace

void tst_DeviceTreeLive::initTestCase()
{
    QVERIFY(dir.isValid());
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.path());
    Theme::apply(*qApp);
}

void tst_DeviceTreeLive::addDeviceAndWatch()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    const QString streamUrl = rtsp.url(QStringLiteral("/h264"));

    DeviceStore store;
    QVERIFY(store.devices.isEmpty());
    MainWindow window(&store);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tree = window.findChild<DeviceTree *>();
    auto *grid = window.findChild<VideoGrid *>();
    auto *pages = window.findChild<QStackedWidget *>();
    QVERIFY(tree && grid && pages);
    QVERIFY(tree->editable);

    // The dialog: a custom device on the local test stream, no login.
    bool dialogDone = false;
    bool questionAnswered = false;
    answerNextDialog<QDialog>([&](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Добавить устройство"));
        auto *name = editWithPlaceholder(dialog, QStringLiteral("например: Склад, регистратор 1"));
        auto *host = editWithPlaceholder(dialog, QStringLiteral("192.168.1.108"));
        auto *main = editWithPlaceholder(
            dialog, QStringLiteral("rtsp://IP:554/путь?channel={ch}  или  http://IP/video.cgi"));
        QVERIFY(name && host && main);
        QComboBox *vendor = nullptr;
        for (QComboBox *combo : dialog->findChildren<QComboBox *>()) {
            if (combo->findData(QStringLiteral("custom")) >= 0)
                vendor = combo;
        }
        QVERIFY(vendor);
        vendor->setCurrentIndex(vendor->findData(QStringLiteral("custom")));
        name->setText(QStringLiteral("Тестовая камера"));
        QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
        main->setText(streamUrl);
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (edit->text() == QLatin1String("admin"))
                edit->clear(); // the test stream has no login
        }
        answerNextDialog<QMessageBox>([&](QMessageBox *box) {
            QVERIFY(box->text().endsWith(QStringLiteral("Сохранить с введёнными параметрами?")));
            questionAnswered = true;
            box->button(QMessageBox::Yes)->click();
        });
        QPushButton *add = buttonWithText(dialog, QStringLiteral("Добавить"));
        QVERIFY(add);
        add->click();
        dialogDone = true;
    });

    tree->setCurrentItem(nullptr);
    std::unique_ptr<QMenu> menu = TreeMenu::build(tree, QPoint(10, tree->viewport()->height() - 3));
    QAction *addEntry = actionNamed(*menu, QStringLiteral("Добавить устройство…"));
    QVERIFY(addEntry);
    addEntry->trigger(); // runs the dialog modally
    QVERIFY(dialogDone);
    QVERIFY(questionAnswered);

    QCOMPARE(store.devices.size(), 1);
    const DeviceInfo &added = store.devices.first();
    QCOMPARE(added.vendor, QStringLiteral("custom"));
    QCOMPARE(added.customMain, streamUrl);
    QCOMPARE(added.name, QStringLiteral("Тестовая камера"));
    QTreeWidgetItem *item = tree->deviceItem(added.id);
    QVERIFY(item);
    QCOMPARE(item->text(0), QStringLiteral("Тестовая камера"));

    // Back on the live page, Enter on the device shows its channel.
    pages->setCurrentIndex(0);
    tree->setFocus();
    tree->setCurrentItem(item);
    QTest::keyClick(tree, Qt::Key_Return);
    const QString channel = added.id + QStringLiteral("/1");
    QCOMPARE(grid->tiles.at(0).camId, channel);

    // Live video: the tile's decoder plays and its frames advance.
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder && grid->tiles.at(0).decoder->frameSeq > 0,
                             kFirstFrameMs);
    const quint64 first = grid->tiles.at(0).decoder->frameSeq;
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder->frameSeq > first + 10, kAdvanceMs);
    QTest::qWait(300); // a few repaints with the newest frame

    const QImage shot = window.grab().toImage();
    const QString path = ScreenShot::save(shot, QStringLiteral("tree_live.png"));
    QVERIFY(!path.isEmpty());
    qInfo("screenshot: %s", qPrintable(path));

    // The tile shows a picture: the test pattern's colour bars; an empty
    // tile is one flat dark background.
    const QRect tile =
        grid->cellRect(0).translated(grid->mapTo(&window, QPoint(0, 0))).adjusted(2, 2, -2, -2);
    const int colours = ScreenShot::colours(shot, tile);
    QVERIFY2(colours >= 6, qPrintable(QString::number(colours)));
}

QTEST_MAIN(tst_DeviceTreeLive)
#include "tst_DeviceTreeLive.moc"
