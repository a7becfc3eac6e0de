#include "RecordingProbe.h"
#include "core/StreamLog.h"
#include "fakes/MediaFixture.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

namespace {

constexpr int kPlayTimeoutMs = 15000;
constexpr int kPartTimeoutMs = 20000; // a key frame, which a starved encoder sends late
constexpr int kPartPollMs = 5;
constexpr int kRecordMs = 4000;
constexpr int kFinalizeTimeoutMs = 10000;
constexpr double kDurationTolerance = 0.1;
constexpr double kDurationSlackSeconds = 0.5; // the test's own reading is late under load
// A slow camera: two pictures a second, a key frame every second.
constexpr int kSlowRate = 2;
constexpr int kSlowSeconds = 30;
constexpr int kSlowPartMs = 2500;
constexpr int kSlowSecondPartMs = 4000; // longer: in the first file it would show
constexpr double kSlowFrameSeconds = 1.0 / kSlowRate;
// A recorder's playback: a key frame every 25 pictures.
constexpr int kPlaybackGop = 25;
constexpr int kPlaybackEndMs = 60000;
// Longer than any file system's name limit (255 bytes): the folders are made,
// the file is not.
constexpr int kTooLongName = 300;

std::unique_ptr<StreamDecoder> makeDecoder(const QString &url, bool playback = false)
{
    StreamDecoder::Options options;
    options.url = url;
    options.playback = playback;
    return std::make_unique<StreamDecoder>(options);
}

} // namespace

// Manual recording against a real RTSP server (GStreamer): the container per
// codec, the index in front of finished MP4 files, a decodable start (also
// with B-frames), the length of a part against the video that came while it
// was written, and a part
// that cannot be created; and, on a slow camera played from a file, a stop
// followed at once by a new start.
class TestStreamDecoderRecord : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsPerCodec();
    void unwritablePathStopsRecording();
    void failedStartRemovesTheFoldersItMade();
    void playbackKeepsItsFirstKeyFrame();
    void stopThenStartMakesTwoFiles();

private:
    RtspTestServer rtsp;
    bool rtspUp = false;
    QString rtspWhy;
    QTemporaryDir dir;
};

void TestStreamDecoderRecord::initTestCase()
{
    QVERIFY(dir.isValid());
    StreamLog::init(false);
    rtsp.addRecordingMount(QStringLiteral("/cam/playback"));
    rtspUp = rtsp.start(&rtspWhy);
}

void TestStreamDecoderRecord::recordsPerCodec()
{
    if (!rtspUp)
        QSKIP(qPrintable(rtspWhy));
    struct Case {
        QString mount;
        QString extension;
        QString videoCodec;
        QString videoTag;
        QString audioCodec;
        bool bFrames;
        // The source delivers at the pace of its timestamps. An encoder with
        // look-ahead and B-frames hands out frames in bursts instead, so a
        // part opened at a key frame's arrival may already hold a backlog.
        bool timed;
        std::unique_ptr<StreamDecoder> decoder;
        QString path;
        qint64 firstFrameMs = 0;
        qint64 wallMs = 0;
        // The decoding time of the newest video packet read, in seconds: a
        // busy machine's encoders may deliver less video than wall time.
        std::shared_ptr<std::atomic<double>> newest = std::make_shared<std::atomic<double>>(0.0);
        double mediaSeconds = 0;
    };
    // All at once, to keep the run short.
    Case cases[] = {
        {QStringLiteral("/h264"),
         QStringLiteral(".mp4"),
         QStringLiteral("h264"),
         QStringLiteral("avc1"),
         QString(),
         false,
         true,
         {},
         {}},
        {QStringLiteral("/h264aac"),
         QStringLiteral(".mp4"),
         QStringLiteral("h264"),
         QStringLiteral("avc1"),
         QStringLiteral("aac"),
         false,
         true,
         {},
         {}},
        {QStringLiteral("/hevc"),
         QStringLiteral(".mp4"),
         QStringLiteral("hevc"),
         QStringLiteral("hvc1"),
         QString(),
         false,
         true,
         {},
         {}},
        {QStringLiteral("/h264bframes"),
         QStringLiteral(".mp4"),
         QStringLiteral("h264"),
         QStringLiteral("avc1"),
         QString(),
         true,
         false,
         {},
         {}},
        {QStringLiteral("/h264pcma"),
         QStringLiteral(".mkv"),
         QStringLiteral("h264"),
         QString(),
         QStringLiteral("pcm_alaw"),
         false,
         true,
         {},
         {}},
    };
    for (Case &c : cases) {
        c.decoder = makeDecoder(rtsp.url(c.mount));
        const std::shared_ptr<std::atomic<double>> newest = c.newest;
        c.decoder->addSink([newest](const AVFormatContext *demuxer, const AVPacket *packet,
                                    int video, int, int) {
            const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (packet->stream_index == video && ts != AV_NOPTS_VALUE)
                *newest = double(ts) * av_q2d(demuxer->streams[video]->time_base);
        });
    }
    for (Case &c : cases)
        QTRY_VERIFY2_WITH_TIMEOUT(c.decoder->state == 1, qPrintable(c.mount), kPlayTimeoutMs);

    QElapsedTimer clock;
    clock.start();
    const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
    for (Case &c : cases) {
        const QString base = dir.filePath(QStringLiteral("rec") + c.mount);
        c.path = base + c.extension;
        c.decoder->startRecording(base);
        QVERIFY(c.decoder->recording);
    }
    // Each part's opening is noted when it happens, all streams watched at
    // once: waiting for them one after another would note the later ones late.
    qint64 opened[5] = {-1, -1, -1, -1, -1};
    double openedMedia[5] = {};
    const auto allOpened = [&] {
        bool all = true;
        for (int i = 0; i < 5; ++i) {
            if (opened[i] < 0 && cases[i].decoder->recordingFile() == cases[i].path) {
                opened[i] = clock.elapsed();
                openedMedia[i] = *cases[i].newest;
            }
            all = all && opened[i] >= 0;
        }
        return all;
    };
    QElapsedTimer waiting;
    waiting.start();
    while (!allOpened() && waiting.elapsed() < kPartTimeoutMs)
        QThread::msleep(kPartPollMs);
    for (int i = 0; i < 5; ++i)
        QVERIFY2(opened[i] >= 0,
                 qPrintable(cases[i].mount + QLatin1Char(' ') + cases[i].decoder->recordingFile()));
    // The recording's time runs from its first frame written, after the start.
    for (Case &c : cases) {
        QTRY_VERIFY(c.decoder->recordStartMs > 0);
        QVERIFY2(c.decoder->recordStartMs >= startedMs &&
                     c.decoder->recordStartMs <= QDateTime::currentMSecsSinceEpoch(),
                 qPrintable(c.mount));
        c.firstFrameMs = c.decoder->recordStartMs;
    }
    QTest::qWait(kRecordMs);
    for (int i = 0; i < 5; ++i) {
        cases[i].decoder->stopRecording();
        cases[i].wallMs = clock.elapsed() - opened[i];
        cases[i].mediaSeconds = *cases[i].newest - openedMedia[i];
    }

    // Stopping alone closes the part at once and the MP4 is
    // rewritten with its index in front, while the stream goes on.
    for (Case &c : cases) {
        if (c.extension == QLatin1String(".mp4"))
            QTRY_VERIFY2_WITH_TIMEOUT(RecordingProbe::indexInFront(c.path), qPrintable(c.mount),
                                      kFinalizeTimeoutMs);
    }
    for (Case &c : cases)
        c.decoder.reset();
    QCOMPARE(StreamDecoder::waitFinalizers(kFinalizeTimeoutMs), 0);

    for (Case &c : cases) {
        const char *name = qPrintable(c.mount);
        QVERIFY2(QFile::exists(c.path), name);
        QVERIFY2(!QFile::exists(c.path + QStringLiteral(".tmp.mp4")), name);
        const RecordingProbe::Info info = RecordingProbe::inspect(c.path);
        QVERIFY2(info.error.isEmpty(), qPrintable(c.mount + QLatin1Char(' ') + info.error));
        QCOMPARE(info.videoCodec, c.videoCodec);
        if (!c.videoTag.isEmpty())
            QCOMPARE(info.videoTag, c.videoTag);
        QCOMPARE(info.audioCodec, c.audioCodec);
        QVERIFY2(info.firstVideoKey, name);
        QVERIFY2(info.firstFrameKey, name);
        QVERIFY2(info.decodedFrames > 0, name);
        QCOMPARE(info.decodeErrors, 0);
        QVERIFY2(info.dtsIncreasing, name);
        // The file tells when its first frame came, through the rewrite too.
        QCOMPARE(info.createdSeconds, c.firstFrameMs / 1000);
        if (c.bFrames)
            QVERIFY2(info.reordered, "the source has no B-frames: the case shows nothing");
        const double wall = c.wallMs / 1000.0;
        if (c.timed)
            QVERIFY2(qAbs(info.durationSeconds - c.mediaSeconds)
                         <= qMax(c.mediaSeconds * kDurationTolerance, kDurationSlackSeconds),
                     qPrintable(QStringLiteral("%1: %2 s recorded of %3 s that came in %4 s, "
                                               "largest gap %5 s")
                                    .arg(c.mount)
                                    .arg(info.durationSeconds)
                                    .arg(c.mediaSeconds)
                                    .arg(wall)
                                    .arg(info.maxVideoGapSeconds)));
        // Only finished MP4 files are rewritten; Matroska stays as written.
        if (c.extension == QLatin1String(".mp4"))
            QVERIFY2(RecordingProbe::indexInFront(c.path), name);
    }
    const RecordingProbe::Info alaw = RecordingProbe::inspect(cases[4].path, false);
    QCOMPARE(alaw.audioRate, 8000);
    QCOMPARE(alaw.audioChannels, 1);
}

void TestStreamDecoderRecord::unwritablePathStopsRecording()
{
    if (!rtspUp)
        QSKIP(qPrintable(rtspWhy));
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/h264")));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->state == 1, kPlayTimeoutMs);
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString base = blocker + QStringLiteral("/cam");
    decoder->startRecording(base);
    QVERIFY(!decoder->recordingHalted());
    // What the grid polls for: the recording ended by itself, and why is
    // already there when it learns so.
    QTRY_VERIFY_WITH_TIMEOUT(decoder->recordingHalted(), kPartTimeoutMs);
    // The file's name, then the system's reason.
    const QString reason = decoder->recordingError();
    QVERIFY2(reason.startsWith(QStringLiteral("Не удалось начать запись в %1: ")
                                   .arg(base + QStringLiteral(".mp4"))) &&
                 !reason.endsWith(QStringLiteral(": ")),
             qPrintable(reason));
    QVERIFY(decoder->recordingFile().isEmpty());
    QVERIFY(!decoder->recording);
    QCOMPARE(decoder->statusText(), reason);
    QVERIFY(!QFile::exists(base + QStringLiteral(".mp4")));
    // The stream itself goes on.
    QCOMPARE(decoder->state.load(), 1);
    decoder->stopRecording();
    QVERIFY(!decoder->recordingHalted());
}

// A part whose folders could be made but whose file could not: the folders
// the recording made for it go again, the record folder it found stays.
void TestStreamDecoderRecord::failedStartRemovesTheFoldersItMade()
{
    if (!rtspUp)
        QSKIP(qPrintable(rtspWhy));
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/h264")));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->state == 1, kPlayTimeoutMs);
    const QString found = dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(found));
    const QString made = found + QStringLiteral("/Камера 1");
    const QString base =
        made + QStringLiteral("/2024-05-01/") + QString(kTooLongName, QLatin1Char('a'));
    decoder->startRecording(base);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->recordingHalted(), kPartTimeoutMs);
    QVERIFY(decoder->recordingError().startsWith(QStringLiteral("Не удалось начать запись в ")));
    QVERIFY2(!QFileInfo::exists(made), qPrintable(made + QStringLiteral(" left behind")));
    QVERIFY(QFileInfo(found).isDir());
    decoder->stopRecording();
}

// FFmpeg's RTSP demuxer hands a stream's first picture over without
// timestamps. A playback keeps the packets read while it opens, so its first
// packet is that key frame: the recording, asked for before the first packet,
// holds every picture the decoder read, not one key-frame interval less.
void TestStreamDecoderRecord::playbackKeepsItsFirstKeyFrame()
{
    if (!rtspUp)
        QSKIP(qPrintable(rtspWhy));
    std::atomic<int> pictures{0};
    std::atomic<bool> firstKey{false};
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/cam/playback")), true);
    // The playback takes a second to open: the sink and the recording are
    // in place long before its first packet.
    decoder->addSink([&](const AVFormatContext *, const AVPacket *packet, int video, int, int) {
        if (packet->stream_index != video)
            return;
        if (pictures++ == 0)
            firstKey = (packet->flags & AV_PKT_FLAG_KEY) && packet->pts != AV_NOPTS_VALUE &&
                       packet->dts != AV_NOPTS_VALUE;
    });
    const QString base = dir.filePath(QStringLiteral("playback"));
    decoder->startRecording(base);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 3, kPlaybackEndMs);
    const QString path = base + QStringLiteral(".mp4");
    QCOMPARE(decoder->recordingFile(), path);
    decoder.reset();
    QCOMPARE(StreamDecoder::waitFinalizers(kFinalizeTimeoutMs), 0);

    // Packet sinks get the first key frame with its times too.
    QVERIFY(firstKey);
    QVERIFY2(pictures > 2 * kPlaybackGop, qPrintable(QString::number(pictures)));
    const RecordingProbe::Info info = RecordingProbe::inspect(path);
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QVERIFY(info.firstFrameKey);
    QCOMPARE(info.decodeErrors, 0);
    QCOMPARE(info.videoPackets, pictures.load());
}

void TestStreamDecoderRecord::stopThenStartMakesTwoFiles()
{
    const QString clip = dir.filePath(QStringLiteral("slow.mp4"));
    MediaFixture::Clip slow;
    slow.rate = kSlowRate;
    slow.keyInterval = kSlowRate;
    slow.seconds = kSlowSeconds;
    slow.bFrames = 0; // as cameras send it: no start offset in the files
    QString error;
    QVERIFY2(MediaFixture::writeClip(clip, QStringLiteral("mp4"), slow, &error), qPrintable(error));
    // Paced to real time: the reader waits half a second between packets.
    auto decoder = makeDecoder(clip, true);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->state == 1, kPlayTimeoutMs);

    const QString first = dir.filePath(QStringLiteral("slow/first"));
    const QString second = dir.filePath(QStringLiteral("slow/second"));
    // Media time before the start and after the stop bound what the first
    // file may hold, however late this thread reads them.
    const double beforeFirst = decoder->position;
    decoder->startRecording(first);
    QVERIFY(RecordingProbe::waitForPart(*decoder, first + QStringLiteral(".mp4"), kPartTimeoutMs));
    QTest::qWait(kSlowPartMs);
    // Between two packets of the camera.
    decoder->stopRecording();
    const double firstStopped = decoder->position;
    decoder->startRecording(second);
    QVERIFY(RecordingProbe::waitForPart(*decoder, second + QStringLiteral(".mp4"), kPartTimeoutMs));
    QTest::qWait(kSlowSecondPartMs);
    decoder->stopRecording();
    decoder.reset();
    QCOMPARE(StreamDecoder::waitFinalizers(kFinalizeTimeoutMs), 0);

    for (const QString &path : {first + QStringLiteral(".mp4"), second + QStringLiteral(".mp4")}) {
        const RecordingProbe::Info info = RecordingProbe::inspect(path);
        QVERIFY2(info.error.isEmpty(), qPrintable(path + QLatin1Char(' ') + info.error));
        QVERIFY2(RecordingProbe::indexInFront(path), qPrintable(path));
        QVERIFY2(info.firstFrameKey, qPrintable(path));
        QVERIFY2(info.decodedFrames > 0, qPrintable(path));
        QCOMPARE(info.decodeErrors, 0);
    }
    // The first file ends at the stop: nothing of the second recording.
    const RecordingProbe::Info firstInfo = RecordingProbe::inspect(first + QStringLiteral(".mp4"));
    const double recorded = firstStopped - beforeFirst;
    QVERIFY2(firstInfo.durationSeconds <= recorded + 2 * kSlowFrameSeconds,
             qPrintable(QStringLiteral("%1 s in the file, %2 s recorded")
                            .arg(firstInfo.durationSeconds)
                            .arg(recorded)));
    QVERIFY(firstInfo.videoPackets <= int((recorded + kSlowFrameSeconds) * kSlowRate) + 1);
}

QTEST_GUILESS_MAIN(TestStreamDecoderRecord)
#include "tst_StreamDecoderRecord.moc"
