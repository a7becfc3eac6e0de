// A HiChip camera's memory-card recording on a tile, as a person gets it
// there: a fresh configuration, "Добавить устройство…" in the tree's menu, a
// "custom" device whose main address is a "hichip://" archive address of a
// day on a fake camera at a loopback address of its own (login and password
// typed into the dialog, a password full of characters addresses reserve),
// the question after the detection answered with Yes, the channel shown from
// the tree. The tile says it connects to the CamHi archive, then plays the
// interval across two files, with sound. Screenshots are kept beside the test
// program (or in VISTORA_SHOT_DIR).

#include "common/ModalAnswer.h"
#include "common/WidgetLookup.h"
#include "core/StreamLog.h"
#include "devices/DeviceTree.h"
#include "devices/LiveWindow.h"
#include "fakes/FakeHiChipCamera.h"
#include "fakes/HxRecording.h"
#include "fakes/MediaFixture.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QDialog>
#include <QFile>
#include <QLineEdit>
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
    const QString text =
        log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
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
    LiveWindow::prepare(dir.filePath(QStringLiteral("config")));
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
    const QString dayFolder =
        QStringLiteral("/sd/%1/").arg(day.toString(QStringLiteral("yyyyMMdd")));
    const QString folder = dayFolder + QStringLiteral("record000/");
    const QString stamp = day.toString(QStringLiteral("yyMMdd"));
    const QStringList names = {
        QStringLiteral("P%1_080000_080010.264"), QStringLiteral("P%1_120000_120010.264"),
        QStringLiteral("P%1_120010_120020.264"), QStringLiteral("P%1_180000_180010.264")};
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

    LiveWindow live;
    QVERIFY(live.ready());
    DeviceTree *tree = live.tree;
    VideoGrid *grid = live.grid;

    QVERIFY(live.addDevice([&](QDialog *dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Добавить устройство"));
        QVERIFY(LiveWindow::fillCustom(dialog, QStringLiteral("Камера CamHi"), camera.http().host(),
                                       address));
        LiveWindow::setPassword(dialog, kPassword); // the login stays the offered "admin"
        answerNextDialog<QMessageBox>([](QMessageBox *box) {
            QVERIFY(box->text().endsWith(QStringLiteral("Сохранить с введёнными параметрами?")));
            box->button(QMessageBox::Yes)->click();
        });
        QPushButton *add = buttonWithText(dialog, QStringLiteral("Добавить"));
        QVERIFY(add);
        add->click();
    }));

    QCOMPARE(live.store.devices.size(), 1);
    const DeviceInfo added = live.store.devices.first();
    QCOMPARE(added.vendor, QStringLiteral("custom"));
    QCOMPARE(added.customMain, address);
    QCOMPARE(added.user, kUser);
    QCOMPARE(added.password, kPassword);

    live.pages->setCurrentIndex(0);
    tree->setFocus();
    tree->setCurrentItem(tree->deviceItem(added.id));
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(grid->tiles.at(0).camId, added.id + QStringLiteral("/1"));

    // While the day's listing is on its way the tile says what it waits for.
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder, kPlayTimeoutMs);
    const std::shared_ptr<StreamDecoder> decoder = grid->tiles.at(0).decoder;
    QTRY_COMPARE_WITH_TIMEOUT(decoder->statusText(), kConnecting, kPlayTimeoutMs);
    QVERIFY(decoder->frameSeq == 0);
    QVERIFY(!live.saveShot(live.window.grab().toImage(), QStringLiteral("hichip_connecting.png"))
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
    const QImage shot = live.window.grab().toImage();
    QVERIFY(!live.saveShot(shot, QStringLiteral("hichip_archive.png")).isEmpty());
    const int colours = live.tileColours(shot, 0);
    QVERIFY2(colours >= 6, qPrintable(QString::number(colours)));

    QTRY_VERIFY2_WITH_TIMEOUT(decoder->state == kPlaybackEnded,
                              qPrintable(diagnosis(decoder.get())), kPlayTimeoutMs);
    const double position = decoder->position;
    QVERIFY2(
        position > kFirstFileShare + 1 && position < kInterval + kPositionSlack,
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
