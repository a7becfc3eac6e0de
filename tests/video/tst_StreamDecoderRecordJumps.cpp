#include "DecoderTestSupport.h"
#include "RecordingProbe.h"
#include "fakes/RtspTestServer.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavcodec/packet.h>
}

#include <atomic>
#include <memory>

namespace {

constexpr int kPlayTimeoutMs = 20000;
constexpr int kPartTimeoutMs = 20000;
constexpr int kFinalizeTimeoutMs = 10000;
constexpr int kSampleMs = 50;
// The camera: its clock back 10 s, back 65 s (below its first timestamp by
// more than 60 s: FFmpeg's wrap handling makes the picture's hours ahead,
// which is no jump of the camera's), forward 120 s, seconds into the
// session.
const QVector<RtspTestServer::ClockJump> kJumps{{6, -10}, {9, -65}, {12, 120}};
constexpr double kAfterLastJumpSeconds = 2.5;
// A recorder's playback whose clock starts again, as some recorders' does
// from one file of the archive to the next.
const QVector<RtspTestServer::ClockJump> kRestarts{{3, -3}, {5, -30}};
constexpr double kPlaybackSeconds = 7.5;
constexpr double kPositionSlackSeconds = 0.5;

constexpr double kDurationSlackSeconds = 1.0;
constexpr int kFrameSlack = 12;       // packets read while the test notes the opening and the stop
constexpr double kSyncSeconds = 0.15; // a frame and a sound packet, and the stop
constexpr double kReportSlackSeconds = 0.5;
constexpr int kMinFramesPerSecond = 5; // the tile keeps showing pictures
// Seconds since the session's first video packet, which the connection
// thread marks; read on the test's.
class SessionClock {
public:
    SessionClock() { clock.start(); }
    void begin()
    {
        qint64 unset = -1;
        firstMs.compare_exchange_strong(unset, clock.elapsed());
    }
    bool begun() const { return firstMs >= 0; }
    double seconds() const { return begun() ? (clock.elapsed() - firstMs) / 1000.0 : 0.0; }

private:
    QElapsedTimer clock; // started before any thread reads it
    std::atomic<qint64> firstMs{-1};
};

// Seconds since the first video packet read, and the frames published then.
struct Sample {
    double seconds;
    quint64 frames;
};

// The frames published between from and to seconds of the session.
quint64 framesBetween(const QVector<Sample> &samples, double from, double to)
{
    quint64 atFrom = 0;
    quint64 atTo = 0;
    for (const Sample &sample : samples) {
        if (sample.seconds <= from)
            atFrom = sample.frames;
        if (sample.seconds <= to)
            atTo = sample.frames;
    }
    return atTo - atFrom;
}

// The jumps the log reports for path, as (stream name, seconds, signed).
QList<QPair<QString, double>> loggedJumps(const QString &path)
{
    static const QRegularExpression line(
        QStringLiteral("запись в (.+) — время потока \\((\\S+)\\) скачком ушло (назад|вперёд) "
                       "на ([0-9.]+) с; скачок сглажен, ничего не выброшено"));
    QList<QPair<QString, double>> jumps;
    for (const QString &text : DecoderTestSupport::streamLogText().split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch() || match.captured(1) != path)
            continue;
        const double by = match.captured(4).toDouble();
        jumps.append({match.captured(2), match.captured(3) == QStringLiteral("назад") ? -by : by});
    }
    return jumps;
}

// The jumps as the camera made them, each once, whichever stream met it
// first: its streams jump together.
bool sameJumps(const QList<QPair<QString, double>> &seen,
               const QVector<RtspTestServer::ClockJump> &made)
{
    if (seen.size() != made.size())
        return false;
    for (int i = 0; i < seen.size(); ++i) {
        if (qAbs(seen[i].second - made[i].by) > kReportSlackSeconds)
            return false;
    }
    return true;
}

QString jumpsText(const QList<QPair<QString, double>> &jumps)
{
    QStringList parts;
    for (const auto &jump : jumps)
        parts << QStringLiteral("%1 %2").arg(jump.first).arg(jump.second, 0, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// A camera's RTP clock jumping back and forward inside one session (the RTSP
// test peer's clock-jump mount, which FFmpeg's client passes through as it
// is): a manual recording across the jumps keeps the time recorded, every
// frame at its own spacing and the sound with the picture, and the log says
// what was bridged; the tile keeps showing pictures through the frame-rate
// cap, and a playback's position keeps going forward when its clock starts
// again.
class TestStreamDecoderRecordJumps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordsAcrossJumps();
    void playbackPositionGoesOn();

private:
    RtspTestServer rtsp;
    bool rtspUp = false;
    QString rtspWhy;
    QTemporaryDir dir;
};

void TestStreamDecoderRecordJumps::initTestCase()
{
    QVERIFY(dir.isValid());
    StreamLog::init(false);
    rtsp.addClockJumpMount(QStringLiteral("/jumps"), QStringLiteral("/h264aac"), kJumps);
    rtsp.addClockJumpMount(QStringLiteral("/restarts"), QStringLiteral("/h264"), kRestarts);
    rtspUp = rtsp.start(&rtspWhy);
}

void TestStreamDecoderRecordJumps::recordsAcrossJumps()
{
    if (!rtspUp)
        QSKIP(qPrintable(rtspWhy));
    auto decoder = DecoderTestSupport::makeDecoder(rtsp.url(QStringLiteral("/jumps")));
    decoder->maxFps = 30; // the tile's frame pacer in the way, above the camera's rate
    SessionClock session;
    std::atomic<int> packets{0};
    decoder->addSink([&](const AVFormatContext *, const AVPacket *packet, int video, int, int) {
        if (packet->stream_index != video)
            return;
        session.begin();
        ++packets;
    });
    QTRY_VERIFY_WITH_TIMEOUT(decoder->state == 1, kPlayTimeoutMs);
    const int sessionNo = decoder->sessionNo;

    const QString base = dir.filePath(QStringLiteral("jumps"));
    const QString path = base + QStringLiteral(".mp4");
    decoder->startRecording(base);
    QVERIFY(RecordingProbe::waitForPart(*decoder, path, kPartTimeoutMs));
    QElapsedTimer recording;
    recording.start();
    const int packetsBefore = packets;
    const double openedAt = session.seconds();
    QVERIFY2(openedAt < kJumps.first().at,
             qPrintable(QStringLiteral("the part opened %1 s into the session, after the first "
                                       "jump")
                            .arg(openedAt)));

    QVector<Sample> samples;
    const double until = kJumps.last().at + kAfterLastJumpSeconds;
    while (session.seconds() < until) {
        samples.append({session.seconds(), decoder->frameSeq.load()});
        QThread::msleep(kSampleMs);
    }
    decoder->stopRecording();
    const double recorded = recording.elapsed() / 1000.0;
    const int packetsRecorded = packets - packetsBefore;

    // The tile: the same session all through, pictures every second.
    QCOMPARE(decoder->sessionNo.load(), sessionNo);
    QCOMPARE(decoder->watchdogRestarts.load(), 0);
    QCOMPARE(decoder->state.load(), 1);
    for (double second = std::ceil(openedAt); second + 1 <= until; ++second) {
        const quint64 frames = framesBetween(samples, second, second + 1);
        QVERIFY2(frames >= quint64(kMinFramesPerSecond),
                 qPrintable(QStringLiteral("%1 pictures from %2 s").arg(frames).arg(second)));
    }
    decoder.reset();
    QCOMPARE(StreamDecoder::waitFinalizers(kFinalizeTimeoutMs), 0);

    const RecordingProbe::Info info = RecordingProbe::inspect(path);
    const QString figures =
        QStringLiteral("%1 s recorded, %2 s in the file (picture %3 s, sound %4 s); frames %5 of "
                       "%6 read; longest run of squeezed frames %7")
            .arg(recorded)
            .arg(info.durationSeconds)
            .arg(info.videoSeconds)
            .arg(info.audioSeconds)
            .arg(info.videoPackets)
            .arg(packetsRecorded)
            .arg(info.longestSqueezedRun);
    qInfo().noquote() << figures;
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QVERIFY2(qAbs(info.durationSeconds - recorded) <= kDurationSlackSeconds, qPrintable(figures));
    QVERIFY2(info.longestSqueezedRun == 0, qPrintable(figures));
    QVERIFY2(qAbs(info.videoPackets - packetsRecorded) <= kFrameSlack, qPrintable(figures));
    QVERIFY2(qAbs(info.videoSeconds - info.audioSeconds) <= kSyncSeconds, qPrintable(figures));
    QVERIFY(info.firstFrameKey);
    QCOMPARE(info.decodeErrors, 0);

    const QList<QPair<QString, double>> logged = loggedJumps(path);
    QVERIFY2(sameJumps(logged, kJumps), qPrintable(jumpsText(logged)));
}

// Pacing holds a playback to real time by its timestamps: across a clock
// that starts again it goes on, and the position it tells the archive page
// keeps going forward.
void TestStreamDecoderRecordJumps::playbackPositionGoesOn()
{
    if (!rtspUp)
        QSKIP(qPrintable(rtspWhy));
    StreamDecoder::Options options;
    options.url = rtsp.url(QStringLiteral("/restarts"));
    options.playback = true;
    auto decoder = std::make_unique<StreamDecoder>(options);
    decoder->viewers = 1;
    SessionClock session;
    decoder->addSink([&](const AVFormatContext *, const AVPacket *packet, int video, int, int) {
        if (packet->stream_index == video)
            session.begin();
    });
    QTRY_VERIFY_WITH_TIMEOUT(session.begun() && decoder->position >= 0, kPlayTimeoutMs);
    double highest = decoder->position;
    double lowest = highest;
    QVector<Sample> samples;
    while (session.seconds() < kPlaybackSeconds) {
        const double position = decoder->position;
        QVERIFY2(position >= highest - kPositionSlackSeconds,
                 qPrintable(QStringLiteral("position %1 s after %2 s, %3 s into the session")
                                .arg(position)
                                .arg(highest)
                                .arg(session.seconds())));
        highest = std::max(highest, position);
        lowest = std::min(lowest, position);
        samples.append({session.seconds(), decoder->frameSeq.load()});
        QThread::msleep(kSampleMs);
    }
    // The position went on as the pictures came, in real time.
    const double elapsed = session.seconds();
    QVERIFY2(highest - lowest >= elapsed - kRestarts.first().at,
             qPrintable(QStringLiteral("from %1 s to %2 s").arg(lowest).arg(highest)));
    const double lastRestart = kRestarts.last().at;
    QVERIFY(framesBetween(samples, lastRestart + 0.5, lastRestart + 1.5) >=
            quint64(kMinFramesPerSecond));
}

QTEST_GUILESS_MAIN(TestStreamDecoderRecordJumps)
#include "tst_StreamDecoderRecordJumps.moc"
