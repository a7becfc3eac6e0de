#include "core/StreamLog.h"
#include "fakes/FileFrameSource.h"
#include "protocols/FrameSource.h"
#include "video/StreamDecoder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kTimeoutMs = 15000;
constexpr int kClipSeconds = 2;
constexpr int kClipFps = 25;
constexpr int kClipFrames = kClipSeconds * kClipFps;
constexpr int kGop = 25;
// A live input does not keep the packets read while it is analysed (the
// demuxer's "nobuffer" flag), so decoding starts at the second keyframe:
// each pass over the clip shows its last 25 pictures. A paced file keeps
// them and shows every picture from the first.
constexpr int kLiveShownFrames = kClipFrames - kGop;
constexpr double kLastFrameSeconds = double(kClipFrames - 1) / kClipFps;
constexpr double kPositionTolerance = 0.001;
constexpr int kFastBackoffMs = 50;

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
    auto decoder = std::make_unique<StreamDecoder>(options);
    decoder->viewers = 1;
    return decoder;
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
// FrameSource::readCb.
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
    // the last ones too.
    QVERIFY(logText().contains(
        clip + QStringLiteral(": сессия завершена — Обрыв потока: End of file; кадров: %1;")
                   .arg(kLiveShownFrames)));
    QVERIFY(logText().contains(
        clip + QStringLiteral(": сессия завершена — Обрыв потока: End of file; кадров: %1;")
                   .arg(2 * kLiveShownFrames)));
    QCOMPARE(decoder->failures.load(), 0);
    QVERIFY(logText().contains(clip + QStringLiteral(": сессия завершена — Обрыв потока: End of file")));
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

QTEST_GUILESS_MAIN(TestStreamDecoderFile)
#include "tst_StreamDecoderFile.moc"
