// An EverFocus recorder as a new user meets it, in a fresh configuration:
// "Добавить устройство…" in the tree's menu, "EverFocus Paragon264" chosen,
// the fake recorder's loopback address, port and login typed in; channels 1
// and 3 placed on tiles play live over one recorder stream, channel 2 on a
// third tile changes that stream's mask instead of opening another, closing
// the tiles ends the stream and the shared connection. With the recorder
// busy the tiles say so. A screenshot of the playing tiles is kept beside
// the test program (or in VISTORA_SHOT_DIR).

#include "common/ModalAnswer.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "devices/LiveWindow.h"
#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/Everfocus.h"
#include "protocols/EverfocusHub.h"
#include "video/VideoGrid.h"

#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kWaitMs = 60000;
constexpr int kRepaintMs = 300;
constexpr int kSliceMs = 5;
constexpr int kIdleEndMs = 300;
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("ef:p@ss/1");
const QString kBusy = QStringLiteral("EverFocus: регистратор занят — ");

} // namespace

class tst_EverfocusRecorderLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void channelsShareOneStream();

private:
    QTemporaryDir dir;
};

void tst_EverfocusRecorderLive::initTestCase()
{
    QVERIFY(dir.isValid());
    LiveWindow::prepare(dir.filePath(QStringLiteral("config")));
    // Short pauses and idle time, so the shared connection ends soon after
    // its last tile.
    Everfocus::Hub::setTimingForTest(kSliceMs, kIdleEndMs);
}

void tst_EverfocusRecorderLive::cleanupTestCase()
{
    Everfocus::Hub::setTimingForTest(0, 0);
}

void tst_EverfocusRecorderLive::channelsShareOneStream()
{
    FakeEverfocusRecorder recorder;
    QString why;
    QVERIFY2(recorder.prepareClip(&why), qPrintable(why));
    recorder.http().setAuth(FakeHttpServer::Auth::Digest, kUser, kPassword);
    QVERIFY(recorder.listen(QHostAddress(QStringLiteral("127.0.0.1"))));

    LiveWindow live;
    QVERIFY(live.ready());
    VideoGrid *grid = live.grid;

    // The device dialog, filled in as a person does.
    {
        ModalBoxAnswerer boxes;
        QVERIFY(live.addDevice([&](QDialog *dialog) {
            QVERIFY(LiveWindow::chooseVendor(dialog, QStringLiteral("everfocus")));
            auto *vendor = formField<QComboBox>(dialog, QStringLiteral("Производитель:"));
            QVERIFY(vendor);
            QCOMPARE(vendor->currentText(), QStringLiteral("EverFocus Paragon264"));
            QLineEdit *host = editWithPlaceholder(dialog, QStringLiteral("192.168.1.108"));
            QVERIFY(host);
            QTest::keyClicks(host, recorder.host());
            // The port field shows the recorder's usual port once chosen.
            QSpinBox *port = nullptr;
            for (QSpinBox *spin : dialog->findChildren<QSpinBox *>()) {
                if (spin->value() == Everfocus::kPort)
                    port = spin;
            }
            QVERIFY(port);
            port->setValue(recorder.port());
            LiveWindow::setPassword(dialog, kPassword);
            // A recorder with four channels.
            auto *type = formField<QComboBox>(dialog, QStringLiteral("Тип:"));
            QSpinBox *channels = spinAfterLabel(dialog, QStringLiteral("каналов:"));
            QVERIFY(type && channels);
            type->setCurrentIndex(type->findData(QStringLiteral("NVR")));
            channels->setValue(4);
            QPushButton *add = buttonWithText(dialog, QStringLiteral("Добавить"));
            QVERIFY(add);
            add->click();
        }));
    }
    DeviceStore &store = live.store;
    QCOMPARE(store.devices.size(), 1);
    const DeviceInfo device = store.devices.first();
    QCOMPARE(device.vendor, QStringLiteral("everfocus"));
    QCOMPARE(device.port, int(recorder.port()));
    QCOMPARE(device.user, kUser);
    QVERIFY(device.channels >= 3);
    const QString hubKey = Everfocus::Hub::keyOf(Everfocus::liveUrl(device, 1));

    // Channels 1 and 3 on the first two tiles: both play, over one stream.
    live.pages->setCurrentIndex(0);
    grid->placeCameras({device.id + QStringLiteral("/1"), device.id + QStringLiteral("/3")}, 0);
    QTRY_VERIFY2_WITH_TIMEOUT(live.tilePlaying(0), qPrintable(live.tileStatus(0)), kWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(live.tilePlaying(1), qPrintable(live.tileStatus(1)), kWaitMs);
    QCOMPARE(recorder.liveStarts(), 1);
    QCOMPARE(recorder.liveOpen(), 1);
    // The stream carries both channels: asked for at its start, or added to it.
    const unsigned firstMask = recorder.startMasks().value(0);
    const QVector<unsigned> changes = recorder.maskChanges();
    QCOMPARE(changes.isEmpty() ? firstMask : changes.last(), 5u);
    QVERIFY(Everfocus::Hub::registered(hubKey));

    QTest::qWait(kRepaintMs); // a few repaints with newer frames
    const QImage shot = ScreenShot::window(&live.window, grid);
    QVERIFY(!live.saveShot(shot, QStringLiteral("everfocus_live.png")).isEmpty());
    for (int i = 0; i < 2; ++i) {
        const int colours = live.tileColours(shot, i);
        QVERIFY2(colours >= 6, qPrintable(QString::number(colours)));
    }

    // Channel 2 joins the same stream: a mask change, no new connection.
    const int changesBefore = changes.size();
    grid->placeCameras({device.id + QStringLiteral("/2")}, 2);
    QTRY_VERIFY2_WITH_TIMEOUT(live.tilePlaying(2), qPrintable(live.tileStatus(2)), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.maskChanges().size() > changesBefore, kWaitMs);
    QCOMPARE(recorder.maskChanges().last(), 7u);
    QCOMPARE(recorder.liveStarts(), 1);
    QCOMPARE(recorder.liveOpen(), 1);

    // Closing the tiles ends the stream and the shared connection.
    for (int i = 0; i < 3; ++i)
        grid->barAction(i, VideoGrid::Close, QPoint());
    for (int i = 0; i < 3; ++i)
        QVERIFY(grid->tiles.at(i).camId.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(recorder.liveOpen(), 0, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!Everfocus::Hub::registered(hubKey), kWaitMs);

    // A busy recorder: the tiles say why they show nothing.
    recorder.busy = true;
    grid->placeCameras({device.id + QStringLiteral("/1"), device.id + QStringLiteral("/3")}, 0);
    QTRY_VERIFY2_WITH_TIMEOUT(live.tileStatus(0).startsWith(kBusy), qPrintable(live.tileStatus(0)),
                              kWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(live.tileStatus(1).startsWith(kBusy), qPrintable(live.tileStatus(1)),
                              kWaitMs);
    QVERIFY(!live.tilePlaying(0) && !live.tilePlaying(1));
    QCOMPARE(recorder.liveStarts(), 1);
    QVERIFY(
        !live.saveShot(ScreenShot::window(&live.window, grid), QStringLiteral("everfocus_busy.png"))
             .isEmpty());
    grid->clearAll();
    QTRY_VERIFY_WITH_TIMEOUT(!Everfocus::Hub::registered(hubKey), kWaitMs);
}

QTEST_MAIN(tst_EverfocusRecorderLive)
#include "tst_EverfocusRecorderLive.moc"
