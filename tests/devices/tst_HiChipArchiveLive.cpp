// A HiChip camera's memory-card recording on a tile, as a person gets it
// there: a fresh configuration, "Добавить устройство…" in the tree's menu, a
// "custom" device whose main address is a "hichip://" archive address of a
// day on a fake camera at a loopback address of its own (login and password
// typed into the dialog, a password full of characters addresses reserve),
// the question after the detection answered with Yes, the channel shown from
// the tree. The tile says it connects to the CamHi archive, then plays the
// interval across two files, with sound. Screenshots are kept beside the test
// program (or in VISTORA_SHOT_DIR).

#include "common/ConfigDir.h"
#include "common/ModalAnswer.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "devices/TreeMenu.h"
#include "fakes/FakeHiChipCamera.h"
#include "fakes/HxRecording.h"
#include "fakes/MediaFixture.h"
#include "shell/MainWindow.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>

namespace {

constexpr int kClipSeconds = 10;
constexpr int kPlayTimeoutMs = 60000;
constexpr int kListingDelayMs = 2000; // keeps the connecting text on show a moment
// The interval is 14 s: 8 s from the first file, 6 s from the second. The
// stream's position at its end shows how far it got; the grid may thin the
// pictures out (frame-rate caps), so their number only shows they came.
constexpr double kFirstFileShare = 8.0;
constexpr double kInterval = 14.0;
constexpr double kPositionSlack = 0.5;
constexpr int kLoudSample = 1000; // the fixture's tone peaks far above this
constexpr int kPlaybackEnded = 3; // StreamDecoder::state
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("a@b:c/d%пароль");
const QString kConnecting = QStringLiteral("Подключение к архиву CamHi…");

// What the decoder and the log say, for a failure message.
QString diagnosis(const StreamDecoder *decoder)
{
    QFile log(StreamLog::path());
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    return QStringLiteral("frames %1, state %2, status «%3»\n%4")
        .arg(decoder->frameSeq.load())
        .arg(decoder->state.load())
        .arg(decoder->statusText(), text.right(3000));
}

} // namespace

class tst_HiChipArchiveLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void archiveAddressPlaysOnTile();

private:
    QTemporaryDir dir;
};

void tst_HiChipArchiveLive::initTestCase()
{
    QVERIFY(dir.isValid());
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.filePath(QStringLiteral("config")));
    Theme::apply(*qApp);
    StreamLog::init(false);
}

void tst_HiChipArchiveLive::archiveAddressPlaysOnTile()
{
    // A day on the card: a morning file, two files in a row at noon, an
    // evening file; the interval asked for runs from inside the first noon
    // file into the second.
    QString why;
    const QString video = dir.filePath(QStringLiteral("clip.h264"));
    const QString sound = dir.filePath(QStringLiteral("tone.alaw"));
    QVERIFY2(MediaFixture::writeVideo(video, QStringLiteral("h264"), kClipSeconds, &why),
             qPrintable(why));
    QVERIFY2(MediaFixture::writeAlaw(sound, kClipSeconds, &why), qPrintable(why));
    const QVector<QByteArray> frames =
        HxRecording::accessUnits(video, QStringLiteral("h264"), &why);
    QVERIFY2(!frames.isEmpty(), qPrintable(why));
    QFile tone(sound);
    QVERIFY(tone.open(QIODevice::ReadOnly));
    const QByteArray recording = HxRecording::build(frames, tone.readAll(), HxRecording::Knobs());

    FakeHiChipCamera camera;
    QVERIFY(camera.listen(QHostAddress(QStringLiteral("127.0.0.7"))));
    camera.http().setAuth(FakeHttpServer::Auth::Digest, kUser, kPassword);
    const QDate day = QDate::currentDate().addDays(-1);
    const QString dayFolder = QStringLiteral("/sd/%1/").arg(day.toString(QStringLiteral("yyyyMMdd")));
    const QString folder = dayFolder + QStringLiteral("record000/");
    const QString stamp = day.toString(QStringLiteral("yyMMdd"));
    const QStringList names = {QStringLiteral("P%1_080000_080010.264"),
                               QStringLiteral("P%1_120000_120010.264"),
                               QStringLiteral("P%1_120010_120020.264"),
                               QStringLiteral("P%1_180000_180010.264")};
    for (const QString &name : names)
        camera.addFile(folder, name.arg(stamp), recording);
    camera.http().setDelay(dayFolder, kListingDelayMs);
    const QString secondNoonFile = folder + names.at(2).arg(stamp);

    const QDateTime from(day, QTime(12, 0, 2));
    const QDateTime to(day, QTime(12, 0, 16));
    const QString address = QStringLiteral("hichip://%1:%2/archive/1?from=%3&to=%4")
                                .arg(camera.http().host())
                                .arg(camera.http().port())
                                .arg(from.toSecsSinceEpoch())
                                .arg(to.toSecsSinceEpoch());

    DeviceStore store;
    store.load(); // as the program starts: a fresh file, its first view
    QVERIFY(store.devices.isEmpty());
    MainWindow window(&store);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tree = window.findChild<DeviceTree *>();
    auto *grid = window.findChild<VideoGrid *>();
    auto *pages = window.findChild<QStackedWidget *>();
    QVERIFY(tree && grid && pages);

    bool dialogDone = false;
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
        name->setText(QStringLiteral("Камера CamHi"));
        QTest::keyClicks(host, camera.http().host());
        main->setText(address);
        QLineEdit *password = nullptr;
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (edit->echoMode() == QLineEdit::Password)
                password = edit;
        }
        QVERIFY(password);
        password->setText(kPassword); // the login stays the offered "admin"
        answerNextDialog<QMessageBox>([](QMessageBox *box) {
            QVERIFY(box->text().endsWith(QStringLiteral("Сохранить с введёнными параметрами?")));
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

    QCOMPARE(store.devices.size(), 1);
    const DeviceInfo added = store.devices.first();
    QCOMPARE(added.vendor, QStringLiteral("custom"));
    QCOMPARE(added.customMain, address);
    QCOMPARE(added.user, kUser);
    QCOMPARE(added.password, kPassword);

    pages->setCurrentIndex(0);
    tree->setFocus();
    tree->setCurrentItem(tree->deviceItem(added.id));
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(grid->tiles.at(0).camId, added.id + QStringLiteral("/1"));

    // While the day's listing is on its way the tile says what it waits for.
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder, kPlayTimeoutMs);
    const std::shared_ptr<StreamDecoder> decoder = grid->tiles.at(0).decoder;
    QTRY_COMPARE_WITH_TIMEOUT(decoder->statusText(), kConnecting, kPlayTimeoutMs);
    QVERIFY(decoder->frameSeq == 0);
    QVERIFY(!ScreenShot::save(window.grab().toImage(), QStringLiteral("hichip_connecting.png"))
                 .isEmpty());

    std::atomic<int> loudSamples{0};
    const int sink = decoder->addPcmSink([&loudSamples](const short *samples, int count) {
        for (int i = 0; i < count; ++i) {
            if (std::abs(samples[i]) > kLoudSample)
                ++loudSamples;
        }
    });
    // Played at its own pace with sound, the interval ends as a recording
    // does, not in a reconnect.
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);
    QVERIFY(decoder->playback);
    QVERIFY(decoder->hasAudio);
    QTRY_VERIFY_WITH_TIMEOUT(loudSamples.load() > 0, kPlayTimeoutMs);

    // A picture on the tile while it plays.
    QTest::qWait(300); // a few repaints with a newer frame
    const QImage shot = window.grab().toImage();
    const QString path = ScreenShot::save(shot, QStringLiteral("hichip_archive.png"));
    QVERIFY(!path.isEmpty());
    qInfo("screenshot: %s", qPrintable(path));
    const QRect tile =
        grid->cellRect(0).translated(grid->mapTo(&window, QPoint(0, 0))).adjusted(2, 2, -2, -2);
    const int colours = ScreenShot::colours(shot, tile);
    QVERIFY2(colours >= 6, qPrintable(QString::number(colours)));

    QTRY_VERIFY2_WITH_TIMEOUT(decoder->state == kPlaybackEnded, qPrintable(diagnosis(decoder.get())),
                              kPlayTimeoutMs);
    const double position = decoder->position;
    QVERIFY2(position > kFirstFileShare + 1 && position < kInterval + kPositionSlack,
             qPrintable(QStringLiteral("position %1; %2").arg(position).arg(diagnosis(decoder.get()))));
    QCOMPARE(decoder->statusText(), QStringLiteral("Конец записи"));
    QCOMPARE(decoder->failures.load(), 0);
    // The interval goes on in the next file, with the camera's login.
    const auto fetched = [&camera, &secondNoonFile] {
        for (const FakeHttpServer::Request &request : camera.http().requests(secondNoonFile)) {
            if (request.authorized)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(fetched(), kPlayTimeoutMs);
    decoder->removePcmSink(sink);
}

QTEST_MAIN(tst_HiChipArchiveLive)
#include "tst_HiChipArchiveLive.moc"
