#include "common/ConfigDir.h"
#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "devices/TreeMenu.h"
#include "fakes/FakeXmeyeRecorder.h"
#include "fakes/MediaFixture.h"
#include "fakes/PrivateNetwork.h"
#include "protocols/VendorAddresses.h"
#include "protocols/Xmeye.h"
#include "shell/MainWindow.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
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

// Answers every message box while a dialog runs: Yes to the question after
// a failed detection, OK to the warning that the live stream gave no video
// (the fake recorder serves its archive only).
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

// "Добавить устройство…" in the tree's menu, the dialog filled in and added.
void addDevice(DeviceTree *tree, const QString &vendor, const QString &customMain)
{
    bool done = false;
    BoxAnswerer boxes;
    answerNextDialog<QDialog>([&](QDialog *dialog) {
        for (QComboBox *combo : dialog->findChildren<QComboBox *>()) {
            if (combo->findData(vendor) >= 0)
                combo->setCurrentIndex(combo->findData(vendor));
        }
        QTest::keyClicks(editWithPlaceholder(dialog, QStringLiteral("192.168.1.108")),
                         kHost.toString());
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (edit->echoMode() == QLineEdit::Password)
                edit->setText(kPassword);
        }
        if (!customMain.isEmpty())
            editWithPlaceholder(dialog, QStringLiteral("rtsp://IP:554/путь?channel={ch}  или  "
                                                       "http://IP/video.cgi"))
                ->setText(customMain);
        buttonWithText(dialog, QStringLiteral("Добавить"))->click();
        done = true;
    });
    tree->setCurrentItem(nullptr);
    std::unique_ptr<QMenu> menu = TreeMenu::build(tree, QPoint(10, tree->viewport()->height() - 3));
    actionNamed(*menu, QStringLiteral("Добавить устройство…"))->trigger();
    QVERIFY(done);
}

} // namespace

void tst_XmeyeRecorderLive::initTestCase()
{
    QVERIFY(dir.isValid());
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.path());
    Theme::apply(*qApp);
    VendorAddresses::install(); // as at start-up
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

    DeviceStore store;
    MainWindow window(&store);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tree = window.findChild<DeviceTree *>();
    auto *grid = window.findChild<VideoGrid *>();
    auto *pages = window.findChild<QStackedWidget *>();
    QVERIFY(tree && grid && pages);

    addDevice(tree, QStringLiteral("auto"), QString());
    QCOMPARE(store.devices.size(), 1);
    const DeviceInfo nvr = store.devices.first();
    QCOMPARE(nvr.vendor, QStringLiteral("xiongmai"));
    QCOMPARE(nvr.model, QStringLiteral("NBD8004"));
    QCOMPARE(nvr.port, int(Xmeye::kPort));
    QCOMPARE(nvr.channels, 4);
    QTreeWidgetItem *item = tree->deviceItem(nvr.id);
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
    addDevice(tree, QStringLiteral("custom"),
              Xmeye::archiveUrl(source, 1, from, from.addSecs(600)));
    QCOMPARE(store.devices.size(), 2);
    const DeviceInfo custom = store.devices.last();
    QCOMPARE(custom.vendor, QStringLiteral("custom"));
    pages->setCurrentIndex(0);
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
