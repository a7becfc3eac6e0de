#include "core/StreamLog.h"
#include "fakes/FileFrameSource.h"
#include "fakes/MediaFixture.h"
#include "protocols/FrameSource.h"
#include "video/StreamDecoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/error.h>
}

#include <memory>

namespace {

constexpr int kTimeoutMs = 15000;
constexpr int kClipSeconds = 2;
constexpr int kClipFps = 25;
constexpr int kClipFrames = kClipSeconds * kClipFps;
// The packets read while an input is analysed go on to the decoder, so that
// a live input too shows every picture of each pass over the clip, its first
// key frame's group included.
constexpr int kLiveShownFrames = kClipFrames;
constexpr double kLastFrameSeconds = double(kClipFrames - 1) / kClipFps;
constexpr double kPositionTolerance = 0.001;
constexpr int kFastBackoffMs = 50;
// Decoding errors: a fast MJPEG clip, so that the 101 rejected pictures pass
// in about a second of paced playback.
constexpr int kMjpegRate = 100;
constexpr int kMjpegSeconds = 3;
constexpr int kMjpegFrames = kMjpegRate * kMjpegSeconds;
// The frame-rate cap against a 25 fps source.
constexpr int kCapFps = 10;
constexpr int kCapClipSeconds = 8;
constexpr int kCapWindowMs = 3000;

bool fastBackoff(StreamDecoder &decoder, int delayMs)
{
    QThread::msleep(std::min(delayMs, kFastBackoffMs));
    return !decoder.stopFlag;
}

bool backoffUntilStopped(StreamDecoder &decoder, int)
{
    while (!decoder.stopFlag)
        QThread::msleep(10);
    return false;
}

std::unique_ptr<StreamDecoder> makeDecoder(const QString &url, bool playback)
{
    StreamDecoder::Options options;
    options.url = url;
    options.playback = playback;
    // Viewed from the first packet on: the decoding tests count pictures.
    options.viewers = 1;
    return std::make_unique<StreamDecoder>(options);
}

// A 320x240, 25 fps H.264 clip with a keyframe every second and, like most
// cameras, no B-frames (the live decoder runs in low-delay mode).
bool writeClip(const QString &path, const QString &format, QString *error)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-t"), QString::number(kClipSeconds),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-bf"), QStringLiteral("0"), QStringLiteral("-g"),
                  QStringLiteral("25"), QStringLiteral("-f"), format, path});
    if (ffmpeg.waitForFinished(kTimeoutMs) && ffmpeg.exitCode() == 0)
        return true;
    *error = QString::fromLocal8Bit(ffmpeg.readAll());
    return false;
}

QString logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Local files (addresses without "://") and vendor frame sources read through
// FFmpeg's custom I/O: a live file is re-read after each end, a paced file
// plays once at real-time pace and ends, and a pseudo-address plays through
// FrameSource::readCb. Files made for it also show the decoder's own
// failures (a decoder that cannot be opened, a run of pictures it rejects)
// and its frame-rate cap.
class TestStreamDecoderFile : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void liveFileIsReopenedAfterEachEnd();
    void pacedFilePlaysOnceInRealTime();
    void fragmentOfFileAddressIsIgnored();
    void frameSourcePlaysThroughCustomIo();
    void frameSourceStartErrorIsShown();
    void decoderThatCannotOpenIsNamed();
    void decodingErrorsInARowEndTheSession_data();
    void decodingErrorsInARowEndTheSession();
    void frameRateCapHolds();

private:
    QTemporaryDir dir;
    QString clip;
    QString nutClip;
};

void TestStreamDecoderFile::initTestCase()
{
    StreamLog::init(false);
    QVERIFY(dir.isValid());
    clip = dir.filePath(QStringLiteral("clip.mp4"));
    nutClip = dir.filePath(QStringLiteral("clip.nut"));
    QString error;
    QVERIFY2(writeClip(clip, QStringLiteral("mp4"), &error), qPrintable(error));
    QVERIFY2(writeClip(nutClip, QStringLiteral("nut"), &error), qPrintable(error));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoderFile::cleanupTestCase()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
    FrameSource::setFactoryForTest({});
}

void TestStreamDecoderFile::liveFileIsReopenedAfterEachEnd()
{
    auto decoder = makeDecoder(clip, false);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->sessionEnds >= 2, kTimeoutMs);
    // Read as fast as it comes, but every picture of each pass is shown,
    // the last ones too. The log keeps FFmpeg's own words beside the status.
    const QString ended = QStringLiteral(
        ": сессия завершена — Обрыв потока: конец потока [FFmpeg: End of file]; кадров: %1;");
    QVERIFY(logText().contains(clip + ended.arg(kLiveShownFrames)));
    QVERIFY(logText().contains(clip + ended.arg(2 * kLiveShownFrames)));
    QCOMPARE(decoder->failures.load(), 0);
    QVERIFY(logText().contains(clip + QStringLiteral(": подключено — H.264 320x240 CPU [rtsp ")));
}

void TestStreamDecoderFile::pacedFilePlaysOnceInRealTime()
{
    QElapsedTimer timer;
    timer.start();
    auto decoder = makeDecoder(clip, true);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 3, kTimeoutMs);
    // Paced by its timestamps: two seconds of media take about two seconds.
    QVERIFY2(timer.elapsed() >= (kClipSeconds - 0.5) * 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(decoder->statusText(), QStringLiteral("Конец записи"));
    // Counted from the first picture: the last one is 49 frames later.
    QVERIFY2(qAbs(decoder->position - kLastFrameSeconds) < kPositionTolerance,
             qPrintable(QString::number(decoder->position)));
    // Every frame of the clip once, the first key frame's group too; nothing
    // after the end.
    QCOMPARE(decoder->frameSeq.load(), quint64(kClipFrames));
    const quint64 frames = decoder->frameSeq;
    QTest::qWait(300);
    QCOMPARE(decoder->frameSeq.load(), frames);
    QCOMPARE(decoder->sessionEnds.load(), 0);
    QVERIFY(decoder->latest()); // the last picture stays
}

void TestStreamDecoderFile::fragmentOfFileAddressIsIgnored()
{
    auto decoder = makeDecoder(clip + QStringLiteral("#npt=1&clock=20240105T101500Z"), true);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 3, kTimeoutMs);
    // No seek: the clip from its start.
    QCOMPARE(decoder->frameSeq.load(), quint64(kClipFrames));
    QVERIFY(decoder->position > kClipSeconds - 0.2);
}

void TestStreamDecoderFile::frameSourcePlaysThroughCustomIo()
{
    const QString path = nutClip;
    FrameSource::setFactoryForTest([path](const QString &) { return std::make_unique<FileFrameSource>(path); });
    auto decoder = makeDecoder(QStringLiteral("xmeye://admin:pw@127.0.0.1:34567/archive/1?from=1&to=2"), true);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 3, kTimeoutMs);
    QCOMPARE(decoder->frameSeq.load(), quint64(kClipFrames));
    QCOMPARE(decoder->codecInfo(), QStringLiteral("H.264 320×240"));
    QVERIFY(!logText().contains(QStringLiteral("admin:pw")));
}

void TestStreamDecoderFile::frameSourceStartErrorIsShown()
{
    FrameSource::setFactoryForTest([](const QString &) {
        FileFrameSource::Options options;
        options.startError = QStringLiteral("XMeye: нет ответа от регистратора");
        return std::make_unique<FileFrameSource>(QStringLiteral("/nonexistent"), options);
    });
    // The decoder stays in its back-off until stopped, so the waiting state
    // is still there when the test looks.
    StreamDecoder::setBackoffWaitForTest(&backoffUntilStopped);
    auto decoder = makeDecoder(QStringLiteral("xmeye://admin:pw@127.0.0.1:34567/archive/1?from=1&to=2"), true);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 1 && decoder->state.load() == 2, kTimeoutMs);
    QCOMPARE(decoder->statusText(), QStringLiteral("XMeye: нет ответа от регистратора"));
    decoder.reset();
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoderFile::decoderThatCannotOpenIsNamed()
{
    // A picture 322 pixels wide declared as CYUV, whose decoder takes only
    // widths divisible by 4.
    MediaFixture::Clip odd;
    odd.size = QStringLiteral("322x240");
    odd.codec = QStringLiteral("mjpeg"); // intra only: every packet has its times for AVI
    odd.pixelFormat = QStringLiteral("yuvj422p");
    const QString source = dir.filePath(QStringLiteral("odd.mkv"));
    const QString path = dir.filePath(QStringLiteral("odd.avi"));
    QString error;
    QVERIFY2(MediaFixture::writeClip(source, QStringLiteral("matroska"), odd, &error),
             qPrintable(error));
    MediaFixture::Edit cyuv;
    cyuv.codec = AV_CODEC_ID_CYUV;
    QVERIFY2(MediaFixture::rewrite(source, path, cyuv, &error), qPrintable(error));

    StreamDecoder::setBackoffWaitForTest(&backoffUntilStopped);
    auto decoder = makeDecoder(path, false);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 1 && decoder->state.load() == 2, kTimeoutMs);
    const QString text =
        QStringLiteral("Не удалось открыть декодер cyuv: неверные данные в потоке");
    QCOMPARE(decoder->statusText(), text);
    QCOMPARE(decoder->frameSeq.load(), quint64(0));
    QVERIFY(
        logText().contains(path + QStringLiteral(": не подключено (попытка 1) — ") + text +
                           QStringLiteral(" [FFmpeg: Invalid data found when processing input]")));
    decoder.reset();
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoderFile::decodingErrorsInARowEndTheSession_data()
{
    QTest::addColumn<int>("rejected");
    QTest::addColumn<bool>("ends");
    // A picture between errors starts the count again; only the 101st
    // rejection in a row ends the session.
    QTest::newRow("100 rejected, then pictures") << 100 << false;
    QTest::newRow("101 rejected") << 101 << true;
}

void TestStreamDecoderFile::decodingErrorsInARowEndTheSession()
{
    QFETCH(int, rejected);
    QFETCH(bool, ends);
    MediaFixture::Clip mjpeg;
    mjpeg.codec = QStringLiteral("mjpeg");
    mjpeg.pixelFormat = QStringLiteral("yuvj420p");
    mjpeg.rate = kMjpegRate;
    mjpeg.seconds = kMjpegSeconds;
    const QString source = dir.filePath(QStringLiteral("fast.mkv"));
    const QString path = dir.filePath(QStringLiteral("rejected%1.mkv").arg(rejected));
    QString error;
    QVERIFY2(MediaFixture::writeClip(source, QStringLiteral("matroska"), mjpeg, &error),
             qPrintable(error));
    // An all-zero picture has no JPEG marker: the decoder rejects it.
    MediaFixture::Edit blank;
    blank.blank = [rejected](int packet) { return packet < rejected; };
    QVERIFY2(MediaFixture::rewrite(source, path, blank, &error), qPrintable(error));

    StreamDecoder::setBackoffWaitForTest(&backoffUntilStopped);
    auto decoder = makeDecoder(path, true);
    const auto seen = [&decoder] {
        return QStringLiteral("state %1, failures %2, frames %3, dropped for lag %4: %5")
            .arg(decoder->state.load())
            .arg(decoder->failures.load())
            .arg(decoder->frameSeq.load())
            .arg(decoder->lagDrops.load())
            .arg(decoder->statusText());
    };
    if (ends) {
        QTRY_VERIFY2_WITH_TIMEOUT(decoder->failures >= 1 && decoder->state.load() == 2,
                                  qPrintable(seen()), kTimeoutMs);
        const QString text = QStringLiteral("Ошибки декодирования: неверные данные в потоке");
        QCOMPARE(decoder->statusText(), text);
        QCOMPARE(decoder->frameSeq.load(), quint64(0));
        QVERIFY(logText().contains(path + QStringLiteral(": сессия завершена — ") + text));
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(decoder->state.load() == 3, qPrintable(seen()), kTimeoutMs);
        QCOMPARE(decoder->statusText(), QStringLiteral("Конец записи"));
        QCOMPARE(decoder->frameSeq.load(), quint64(kMjpegFrames - rejected));
        QCOMPARE(decoder->failures.load(), 0);
    }
    decoder.reset();
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoderFile::frameRateCapHolds()
{
    MediaFixture::Clip clip;
    clip.seconds = kCapClipSeconds;
    clip.bFrames = 0;
    const QString path = dir.filePath(QStringLiteral("cap.nut"));
    QString error;
    QVERIFY2(MediaFixture::writeClip(path, QStringLiteral("nut"), clip, &error), qPrintable(error));
    // The same 25 fps source with and without the cap, paced to real time.
    auto capped = makeDecoder(path, true);
    capped->maxFps = kCapFps;
    auto free = makeDecoder(path, true);
    QTRY_VERIFY_WITH_TIMEOUT(capped->frameSeq > 0 && free->frameSeq > 0, kTimeoutMs);

    QElapsedTimer window;
    window.start();
    const quint64 cappedBefore = capped->frameSeq;
    const quint64 freeBefore = free->frameSeq;
    QTest::qWait(kCapWindowMs);
    const quint64 cappedFrames = capped->frameSeq - cappedBefore;
    const quint64 freeFrames = free->frameSeq - freeBefore;
    const double seconds = window.elapsed() / 1000.0;
    QVERIFY(capped->state == 1 && free->state == 1); // the window fell inside the clip
    const QString counts =
        QStringLiteral("%1 capped, %2 free in %3 s").arg(cappedFrames).arg(freeFrames).arg(seconds);
    // Frames at least 1/cap apart: one more than the window holds at most.
    QVERIFY2(cappedFrames <= quint64(kCapFps * seconds) + 1, qPrintable(counts));
    QVERIFY2(cappedFrames >= quint64(kCapFps * seconds / 2), qPrintable(counts));
    QVERIFY2(freeFrames > quint64(2 * kCapFps * seconds * 0.8), qPrintable(counts));
}

QTEST_GUILESS_MAIN(TestStreamDecoderFile)
#include "tst_StreamDecoderFile.moc"
