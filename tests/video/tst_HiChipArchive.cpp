// A "hichip://" archive address on the stream decoder, as a tile opens it:
// the connecting text, then picture and sound from a fake camera's card.
#include "fakes/FakeHiChipCamera.h"
#include "fakes/HxRecording.h"
#include "fakes/MediaFixture.h"
#include "protocols/HiChip.h"
#include "video/DecoderTestSupport.h"
#include "video/StreamDecoder.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

using namespace DecoderTestSupport;

constexpr int kPlayTimeoutMs = 30000;
constexpr int kSeconds = 10;
constexpr int kListingDelayMs = 1500; // keeps the connecting text on show a moment
const QString kPassword = QStringLiteral("a@b:c/d%пароль");

} // namespace

class TestHiChipArchive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playsWithSound();
};

void TestHiChipArchive::initTestCase()
{
    StreamLog::init(false);
}

void TestHiChipArchive::playsWithSound()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString why;
    const QString video = dir.filePath(QStringLiteral("clip.h264"));
    const QString sound = dir.filePath(QStringLiteral("tone.alaw"));
    QVERIFY2(MediaFixture::writeVideo(video, QStringLiteral("h264"), kSeconds, &why),
             qPrintable(why));
    QVERIFY2(MediaFixture::writeAlaw(sound, kSeconds, &why), qPrintable(why));
    const QVector<QByteArray> frames =
        HxRecording::accessUnits(video, QStringLiteral("h264"), &why);
    QVERIFY2(!frames.isEmpty(), qPrintable(why));
    QFile tone(sound);
    QVERIFY(tone.open(QIODevice::ReadOnly));

    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    camera.http().setAuth(FakeHttpServer::Auth::Digest, QStringLiteral("admin"), kPassword);
    const QDate day = QDate::currentDate().addDays(-1);
    const QString folder = QStringLiteral("/sd/%1/record000/").arg(day.toString("yyyyMMdd"));
    camera.addFile(folder, QStringLiteral("P%1_120000_120010.264").arg(day.toString("yyMMdd")),
                   HxRecording::build(frames, tone.readAll(), HxRecording::Knobs()));
    camera.http().setDelay(QStringLiteral("/sd/%1/").arg(day.toString("yyyyMMdd")),
                           kListingDelayMs);

    const QDateTime from(day, QTime(12, 0, 2));
    auto decoder = makeDecoder(HiChip::archiveUrl(camera.device(QStringLiteral("admin"), kPassword),
                                                  1, from, from.addSecs(60)));
    QTRY_COMPARE_WITH_TIMEOUT(decoder->statusText(), QStringLiteral("Подключение к архиву CamHi…"),
                              kPlayTimeoutMs);
    // From the key frame at 12:00:02 to the end of the file: 200 pictures.
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq >= 150, kPlayTimeoutMs);
    QVERIFY(decoder->hasAudio);
    QVERIFY(streamLogText().contains(QStringLiteral("hichip://admin:***@127.0.0.1")));
}

QTEST_GUILESS_MAIN(TestHiChipArchive)
#include "tst_HiChipArchive.moc"
