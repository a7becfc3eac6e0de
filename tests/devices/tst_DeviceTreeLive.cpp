#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "devices/DeviceTree.h"
#include "devices/LiveWindow.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
    LiveWindow::prepare(dir.path());
}

void tst_DeviceTreeLive::addDeviceAndWatch()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    const QString streamUrl = rtsp.url(QStringLiteral("/h264"));

    LiveWindow live;
    QVERIFY(live.ready());
    DeviceTree *tree = live.tree;
    VideoGrid *grid = live.grid;
    QVERIFY(live.store.devices.isEmpty());
    QVERIFY(tree->editable);

    // The dialog: a custom device on the local test stream, no login.
    bool questionAnswered = false;
    QVERIFY(live.addDevice([&](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Добавить устройство"));
        QVERIFY(LiveWindow::fillCustom(dialog, QStringLiteral("Тестовая камера"),
                                       QStringLiteral("127.0.0.1"), streamUrl));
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
    }));
    QVERIFY(questionAnswered);

    QCOMPARE(live.store.devices.size(), 1);
    const DeviceInfo &added = live.store.devices.first();
    QCOMPARE(added.vendor, QStringLiteral("custom"));
    QCOMPARE(added.customMain, streamUrl);
    QCOMPARE(added.name, QStringLiteral("Тестовая камера"));
    QTreeWidgetItem *item = tree->deviceItem(added.id);
    QVERIFY(item);
    QCOMPARE(item->text(0), QStringLiteral("Тестовая камера"));

    // Back on the live page, Enter on the device shows its channel.
    live.pages->setCurrentIndex(0);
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

    const QImage shot = live.window.grab().toImage();
    QVERIFY(!live.saveShot(shot, QStringLiteral("tree_live.png")).isEmpty());

    // The tile shows a picture: the test pattern's colour bars.
    const int colours = live.tileColours(shot, 0);
    QVERIFY2(colours >= 6, qPrintable(QString::number(colours)));
}

QTEST_MAIN(tst_DeviceTreeLive)
#include "tst_DeviceTreeLive.moc"
