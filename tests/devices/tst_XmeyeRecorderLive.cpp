#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "devices/DeviceTree.h"
#include "devices/LiveWindow.h"
#include "fakes/FakeXmeyeRecorder.h"
#include "fakes/MediaFixture.h"
#include "fakes/PrivateNetwork.h"
#include "protocols/Xmeye.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

// An XMeye recorder as a new user meets it, in a fresh configuration: added
// with automatic detection at 127.0.x.y:34567, it is recognised and its four
// titled channels appear in the tree; then a "custom" device whose main
// address is an "xmeye://…/archive/…" address of the recorder shows the
// archive's connecting text on a tile, then the recording.
class tst_XmeyeRecorderLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void detectAndPlay();

private:
    QTemporaryDir dir;
};

namespace {

constexpr int kFirstFrameMs = 30000;
constexpr int kClaimDelayMs = 1500; // keeps the connecting text on show a moment
const QString kPassword = QStringLiteral("p@ss:w/rd");
const QString kPasswordHash = QStringLiteral("t9Ws2wGR"); // worked out from the MD5 by hand
const QHostAddress kHost(QStringLiteral("127.0.41.10"));

// "Добавить устройство…" in the tree's menu, the dialog filled in and added,
// every message box answered: Yes to the question after a failed detection,
// OK to the warning that the live stream gave no video (the fake recorder
// serves its archive only).
void addDevice(LiveWindow &live, const QString &vendor, const QString &customMain)
{
    ModalBoxAnswerer boxes;
    QVERIFY(live.addDevice([&](QDialog *dialog) {
        QVERIFY(LiveWindow::chooseVendor(dialog, vendor));
        QTest::keyClicks(editWithPlaceholder(dialog, QStringLiteral("192.168.1.108")),
                         kHost.toString());
        LiveWindow::setPassword(dialog, kPassword);
        if (!customMain.isEmpty())
            editWithPlaceholder(dialog, QStringLiteral("rtsp://IP:554/путь?channel={ch}  или  "
                                                       "http://IP/video.cgi"))
                ->setText(customMain);
        buttonWithText(dialog, QStringLiteral("Добавить"))->click();
    }));
}

} // namespace

void tst_XmeyeRecorderLive::initTestCase()
{
    QVERIFY(dir.isValid());
    LiveWindow::prepare(dir.path());
}

void tst_XmeyeRecorderLive::detectAndPlay()
{
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));
    QString why;
    const QString video = dir.filePath(QStringLiteral("clip.h264"));
    QVERIFY2(MediaFixture::writeVideo(video, QStringLiteral("h264"), 4, &why), qPrintable(why));
    FakeXmeyeRecorder recorder;
    int frames = 0; // wrapped access units
    QVERIFY2(FakeXmeyeRecorder::wrapElementary(video, false, 25, &recorder.media, &frames, &why),
             qPrintable(why));
    recorder.passwordHash = kPasswordHash;
    recorder.loginFacts = {{"ChannelNum", 4}, {"DeviceType ", "NVR"}};
    recorder.systemInfo = {{"HardWare", "HI3536"},
                           {"DeviceModel", "NBD8004"},
                           {"SerialNo", "0123456789abcdef"},
                           {"SoftWareVersion", "V4.03.R11"}};
    recorder.titles = {"Вход", "Двор", "Склад", "Касса"};
    QVERIFY(recorder.listen(kHost, Xmeye::kPort));

    LiveWindow live;
    QVERIFY(live.ready());
    const DeviceStore &store = live.store;
    VideoGrid *grid = live.grid;

    addDevice(live, QStringLiteral("auto"), QString());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(store.devices.size(), 1);
    const DeviceInfo nvr = store.devices.first();
    QCOMPARE(nvr.vendor, QStringLiteral("xiongmai"));
    QCOMPARE(nvr.model, QStringLiteral("NBD8004"));
    QCOMPARE(nvr.port, int(Xmeye::kPort));
    QCOMPARE(nvr.channels, 4);
    QTreeWidgetItem *item = live.tree->deviceItem(nvr.id);
    QVERIFY(item);
    QCOMPARE(item->childCount(), 4);
    const QStringList titles{"Вход", "Двор", "Склад", "Касса"};
    for (int i = 0; i < 4; ++i)
        QVERIFY2(item->child(i)->text(0).contains(titles[i]), qPrintable(item->child(i)->text(0)));

    // The recording as a custom device's main address.
    DeviceInfo source = nvr;
    source.user = QStringLiteral("admin");
    source.password = kPassword;
    const QDateTime from = QDateTime::currentDateTime().addDays(-1);
    recorder.replyDelayMs = kClaimDelayMs;
    addDevice(live, QStringLiteral("custom"),
              Xmeye::archiveUrl(source, 1, from, from.addSecs(600)));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(store.devices.size(), 2);
    const DeviceInfo custom = store.devices.last();
    QCOMPARE(custom.vendor, QStringLiteral("custom"));
    live.pages->setCurrentIndex(0);
    grid->placeCameras({custom.id + QStringLiteral("/1")}, 0);
    QTRY_COMPARE_WITH_TIMEOUT(grid->tiles.at(0).decoder ? grid->tiles.at(0).decoder->statusText()
                                                        : QString(),
                              QStringLiteral("Подключение к архиву XMeye…"), kFirstFrameMs);
    // The tile's session claimed and started the recording on the recorder.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.messages(1420).isEmpty(), kFirstFrameMs);
    const QJsonObject play = recorder.messages(1420).first().json.value("OPPlayBack").toObject();
    QCOMPARE(play.value("Action").toString(), QStringLiteral("Start"));
    QCOMPARE(play.value("Parameter").toObject().value("Channel").toInt(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.mediaSent() > 0, kFirstFrameMs);
    // And the recording shows on the tile.
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder && grid->tiles.at(0).decoder->frameSeq > 0,
                             kFirstFrameMs);
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_XmeyeRecorderLive, QApplication)
#include "tst_XmeyeRecorderLive.moc"
