// An EverFocus recorder as a new user meets it, in a fresh configuration:
// "Добавить устройство…" in the tree's menu, "EverFocus Paragon264" chosen,
// the fake recorder's loopback address, port and login typed in; channels 1
// and 3 placed on tiles play live over one recorder stream, channel 2 on a
// third tile changes that stream's mask instead of opening another, closing
// the tiles ends the stream and the shared connection. With the recorder
// busy the tiles say so. A screenshot of the playing tiles is kept beside
// the test program (or in VISTORA_SHOT_DIR).

#include "common/ConfigDir.h"
#include "common/ModalAnswer.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "devices/TreeMenu.h"
#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/Everfocus.h"
#include "protocols/EverfocusHub.h"
#include "protocols/VendorAddresses.h"
#include "shell/MainWindow.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

constexpr int kWaitMs = 60000;
constexpr int kRepaintMs = 300;
constexpr int kSliceMs = 5;
constexpr int kIdleEndMs = 300;
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("ef:p@ss/1");
const QString kBusy = QStringLiteral("EverFocus: регистратор занят — ");

// Answers the message boxes while the dialog runs: Yes should the detection
// ask whether to save anyway, OK to a warning.
struct BoxAnswerer {
    BoxAnswerer()
    {
        QObject::connect(&poll, &QTimer::timeout, [] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            QAbstractButton *yes = box->button(QMessageBox::Yes);
            (yes ? yes : box->button(QMessageBox::Ok))->click();
        });
        poll.start(kModalAnswerPollMs);
    }
    QTimer poll;
};

QString status(const VideoGrid *grid, int index)
{
    const auto &decoder = grid->tiles.at(index).decoder;
    return decoder ? decoder->statusText() : QString();
}

bool playing(const VideoGrid *grid, int index)
{
    const auto &decoder = grid->tiles.at(index).decoder;
    return decoder && decoder->frameSeq > 0;
}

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
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.filePath(QStringLiteral("config")));
    Theme::apply(*qApp);
    VendorAddresses::install(); // as at start-up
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

    DeviceStore store;
    store.load(); // as the program starts: a fresh file
    QVERIFY(store.devices.isEmpty());
    MainWindow window(&store);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tree = window.findChild<DeviceTree *>();
    auto *grid = window.findChild<VideoGrid *>();
    auto *pages = window.findChild<QStackedWidget *>();
    QVERIFY(tree && grid && pages);

    // The device dialog, filled in as a person does.
    bool dialogDone = false;
    {
        BoxAnswerer boxes;
        answerNextDialog<QDialog>([&](QDialog *dialog) {
            QComboBox *vendor = nullptr;
            for (QComboBox *combo : dialog->findChildren<QComboBox *>()) {
                if (combo->findData(QStringLiteral("everfocus")) >= 0)
                    vendor = combo;
            }
            QVERIFY(vendor);
            const int row = vendor->findData(QStringLiteral("everfocus"));
            QCOMPARE(vendor->itemText(row), QStringLiteral("EverFocus Paragon264"));
            vendor->setCurrentIndex(row);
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
            for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
                if (edit->echoMode() == QLineEdit::Password)
                    edit->setText(kPassword);
            }
            // A recorder with four channels.
            auto *type = formField<QComboBox>(dialog, QStringLiteral("Тип:"));
            QSpinBox *channels = spinAfterLabel(dialog, QStringLiteral("каналов:"));
            QVERIFY(type && channels);
            type->setCurrentIndex(type->findData(QStringLiteral("NVR")));
            channels->setValue(4);
            QPushButton *add = buttonWithText(dialog, QStringLiteral("Добавить"));
            QVERIFY(add);
            add->click();
            dialogDone = true;
        });
        tree->setCurrentItem(nullptr);
        std::unique_ptr<QMenu> menu =
            TreeMenu::build(tree, QPoint(10, tree->viewport()->height() - 3));
        QAction *addEntry = actionNamed(*menu, QStringLiteral("Добавить устройство…"));
        QVERIFY(addEntry);
        addEntry->trigger(); // runs the dialog modally
    }
    QVERIFY(dialogDone);
    QCOMPARE(store.devices.size(), 1);
    const DeviceInfo device = store.devices.first();
    QCOMPARE(device.vendor, QStringLiteral("everfocus"));
    QCOMPARE(device.port, int(recorder.port()));
    QCOMPARE(device.user, kUser);
    QVERIFY(device.channels >= 3);
    const QString hubKey = Everfocus::Hub::keyOf(Everfocus::liveUrl(device, 1));

    // Channels 1 and 3 on the first two tiles: both play, over one stream.
    pages->setCurrentIndex(0);
    grid->placeCameras({device.id + QStringLiteral("/1"), device.id + QStringLiteral("/3")}, 0);
    QTRY_VERIFY2_WITH_TIMEOUT(playing(grid, 0), qPrintable(status(grid, 0)), kWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(playing(grid, 1), qPrintable(status(grid, 1)), kWaitMs);
    QCOMPARE(recorder.liveStarts(), 1);
    QCOMPARE(recorder.liveOpen(), 1);
    // The stream carries both channels: asked for at its start, or added to it.
    const unsigned firstMask = recorder.startMasks().value(0);
    const QVector<unsigned> changes = recorder.maskChanges();
    QCOMPARE(changes.isEmpty() ? firstMask : changes.last(), 5u);
    QVERIFY(Everfocus::Hub::registered(hubKey));

    QTest::qWait(kRepaintMs); // a few repaints with newer frames
    const QImage shot = ScreenShot::window(&window, grid);
    const QString path = ScreenShot::save(shot, QStringLiteral("everfocus_live.png"));
    QVERIFY(!path.isEmpty());
    qInfo("screenshot: %s", qPrintable(path));
    for (int i = 0; i < 2; ++i) {
        const QRect tile =
            grid->cellRect(i).translated(grid->mapTo(&window, QPoint(0, 0))).adjusted(2, 2, -2, -2);
        const int colours = ScreenShot::colours(shot, tile);
        QVERIFY2(colours >= 6, qPrintable(QString::number(colours)));
    }

    // Channel 2 joins the same stream: a mask change, no new connection.
    const int changesBefore = changes.size();
    grid->placeCameras({device.id + QStringLiteral("/2")}, 2);
    QTRY_VERIFY2_WITH_TIMEOUT(playing(grid, 2), qPrintable(status(grid, 2)), kWaitMs);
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
    QTRY_VERIFY2_WITH_TIMEOUT(status(grid, 0).startsWith(kBusy), qPrintable(status(grid, 0)),
                              kWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(status(grid, 1).startsWith(kBusy), qPrintable(status(grid, 1)),
                              kWaitMs);
    QVERIFY(!playing(grid, 0) && !playing(grid, 1));
    QCOMPARE(recorder.liveStarts(), 1);
    QVERIFY(!ScreenShot::save(ScreenShot::window(&window, grid),
                              QStringLiteral("everfocus_busy.png"))
                 .isEmpty());
    grid->clearAll();
    QTRY_VERIFY_WITH_TIMEOUT(!Everfocus::Hub::registered(hubKey), kWaitMs);
}

QTEST_MAIN(tst_EverfocusRecorderLive)
#include "tst_EverfocusRecorderLive.moc"
