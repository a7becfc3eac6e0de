#include "DemuxedPackets.h"
#include "RecordingProbe.h"
#include "common/FfmpegWarnings.h"
#include "fakes/MediaFixture.h"
#include "core/CreatedFile.h"
#include "video/Recorder.h"

#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <vector>

namespace {

constexpr int kClipSeconds = 60;
constexpr int kFrameRate = 25;
constexpr int kSoundRate = 48000;
constexpr int kSoundFrameSamples = 1024; // AAC
// As FFmpeg's RTSP demuxer times H.264 and AAC: 90 kHz and the sample rate,
// both wrapping at 32 bits.
constexpr AVRational kVideoTicks{1, 90000};
constexpr AVRational kSoundTicks{1, kSoundRate};
constexpr AVRational kMicroseconds{1, 1000000};
constexpr qint64 kFrameTicks = 90000 / kFrameRate;
constexpr int kRtpWrapBits = 32;
// FFmpeg adds 2^32 ticks to a timestamp more than 60 s of video ticks below
// a stream's first (its wrap handling); RTSP's sound, counted in its own
// slower ticks, stays above that mark in these jumps.
constexpr qint64 kWrapTicks = qint64(1) << kRtpWrapBits;
constexpr qint64 kWrapReferenceTicks = 60 * 90000;
constexpr double kUsPerSecond = 1000000.0;

// The camera's clock: at `at` seconds of the session it moves `by` seconds.
struct ClockJump {
    double at;
    double by;
};
using Jumps = QVector<ClockJump>;
// Back 10 s, back 60 s, forward 120 s, and back 180 s, to below the first
// picture's time, which FFmpeg's wrap handling turns into hours ahead.
const Jumps kJumps{{15, -10}, {30, -60}, {45, 120}, {52, -180}};
// A camera that jumps 5 s back and forth every 3 s.
Jumps seesaw()
{
    Jumps jumps;
    for (int at = 3; at < kClipSeconds - 3; at += 3)
        jumps.append({double(at), jumps.size() % 2 == 0 ? -5.0 : 5.0});
    return jumps;
}

// When the packets came.
enum class Arrival {
    OnTime, // at their own time, as from a live camera
    // The program stalled from kStallFrom to kStallTo while the camera kept
    // sending sound and dropped the pictures from kPicturesLostFrom on: what
    // was sent meanwhile is read in a burst at the end of the stall.
    Stall,
    // The sound comes in small bursts just before each picture.
    SoundBursts,
};
constexpr double kStallFrom = 10;
constexpr double kPicturesLostFrom = 11;
constexpr double kStallTo = 14;

// A stretch the camera did not send (a network loss), seconds.
constexpr double kLostFrom = 20;
constexpr double kLostTo = 25;

constexpr double kDurationSlackSeconds = 1.0;
// Sound and picture end together, to a frame and a sound packet.
constexpr double kSyncSeconds = 1.0 / kFrameRate + double(kSoundFrameSamples) / kSoundRate;
// Sound packets follow on from each other, to a few ticks.
constexpr double kSoundHoleSeconds = 0.002;
constexpr double kJumpReportSlackSeconds = 0.1;

// The demuxed packets of a generated clip with a picture and sound.
struct Clip : DemuxedPackets {
    bool open(const QString &path) { return DemuxedPackets::open(path, true); }
    // The packet's presentation time, seconds of the clip.
    double seconds(const AVPacket *packet) const
    {
        const qint64 ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        return double(ts) * av_q2d(timeBase(packet));
    }
};

// How far the camera's clock has moved by `seconds` of the session.
double clockOffset(double seconds, const Jumps &jumps)
{
    double offset = 0;
    for (const ClockJump &jump : jumps) {
        if (seconds >= jump.at)
            offset += jump.by;
    }
    return offset;
}

// One timestamp as the camera sends it and FFmpeg reads it, in ticks: moved
// by the camera's clock, and by 2^32 when it falls below the reference or,
// for a stream that comes wrapped all through, always.
qint64 sent(qint64 ts, AVRational from, AVRational ticks, double offset, bool wraps,
            bool alwaysWrapped, qint64 firstTicks)
{
    if (ts == AV_NOPTS_VALUE)
        return ts;
    qint64 out = av_rescale_q(ts, from, ticks) + qint64(offset * ticks.den / ticks.num);
    if ((wraps && out < firstTicks - kWrapReferenceTicks) || alwaysWrapped)
        out += kWrapTicks;
    return out;
}

// When a packet of the clip at `seconds` was read.
double arrivalSeconds(double seconds, bool isVideo, Arrival arrival)
{
    switch (arrival) {
    case Arrival::OnTime:
        break;
    case Arrival::Stall:
        if (seconds >= kStallFrom && seconds < kStallTo)
            return kStallTo;
        break;
    case Arrival::SoundBursts:
        if (!isVideo)
            return std::ceil(seconds * kFrameRate) / kFrameRate;
        break;
    }
    return seconds;
}

} // namespace

Q_DECLARE_METATYPE(Jumps)
Q_DECLARE_METATYPE(Arrival)

// A manual recording fed with the packets of a generated clip whose clock
// jumps as a camera's does when its encoder restarts or its clock is set, and
// whose packets arrive on time, after a stall or in bursts. The file keeps
// the time recorded, every frame at its own spacing, and the sound with the
// picture, whether the sound comes from the demuxer or separately; a stretch
// the camera did not send stays a gap; B-frames are no jump; FFmpeg's wrap
// is no jump, and the log names each of the camera's jumps once.
class TestRecorderClockJumps : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void bridgesJumps_data();
    void bridgesJumps();

private:
    QTemporaryDir dir;
    QString plain;
    QString bFrames;
};

void TestRecorderClockJumps::initTestCase()
{
    QVERIFY(dir.isValid());
    MediaFixture::Clip clip;
    clip.seconds = kClipSeconds;
    clip.rate = kFrameRate;
    clip.keyInterval = kFrameRate;
    clip.bFrames = 0;
    clip.audioRate = kSoundRate;
    // MP4 keeps the decoding times of reordered pictures.
    plain = dir.filePath(QStringLiteral("plain.mp4"));
    QString error;
    QVERIFY2(MediaFixture::writeClip(plain, QStringLiteral("mp4"), clip, &error),
             qPrintable(error));
    clip.bFrames = 2;
    bFrames = dir.filePath(QStringLiteral("bframes.mp4"));
    QVERIFY2(MediaFixture::writeClip(bFrames, QStringLiteral("mp4"), clip, &error),
             qPrintable(error));
}

void TestRecorderClockJumps::bridgesJumps_data()
{
    QTest::addColumn<bool>("reordered"); // the clip with B-frames
    QTest::addColumn<Jumps>("jumps");
    QTest::addColumn<bool>("side"); // the sound comes separately, timed in µs
    QTest::addColumn<bool>("lost"); // the camera did not send kLostFrom to kLostTo
    QTest::addColumn<Arrival>("arrival");
    QTest::addColumn<bool>("soundWrapped"); // every sound time comes 2^32 ticks up
    QTest::newRow("sound from the demuxer")
        << false << kJumps << false << false << Arrival::OnTime << false;
    QTest::newRow("sound from its own source")
        << false << kJumps << true << false << Arrival::OnTime << false;
    QTest::newRow("a loss stays a gap")
        << false << kJumps << false << true << Arrival::OnTime << false;
    QTest::newRow("B-frames, no jump")
        << true << Jumps() << false << false << Arrival::OnTime << false;
    // The wrap reference all streams share came from the picture: a server
    // whose sound clock lies far below it sends sound FFmpeg wraps from the
    // first packet on.
    QTest::newRow("sound wrapped from its first packet")
        << false << kJumps << false << false << Arrival::OnTime << true;
    QTest::newRow("pictures lost in a stall, sound read after it")
        << false << Jumps() << false << false << Arrival::Stall << false;
    QTest::newRow("sound in bursts across 18 jumps")
        << false << seesaw() << false << false << Arrival::SoundBursts << false;
}

void TestRecorderClockJumps::bridgesJumps()
{
    QFETCH(bool, reordered);
    QFETCH(Jumps, jumps);
    QFETCH(bool, side);
    QFETCH(bool, lost);
    QFETCH(Arrival, arrival);
    QFETCH(bool, soundWrapped);
    Clip clip;
    QVERIFY(clip.open(reordered ? bFrames : plain));
    const AVCodecParameters *audioParams = clip.input->streams[clip.audio]->codecpar;
    const QString path =
        dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_') + ".mp4");
    std::unique_ptr<Recorder> recorder =
        Recorder::open(path, clip.input->streams[clip.video]->codecpar, audioParams, side);
    QVERIFY(recorder);
    QCOMPARE(recorder->sideAudioUsed(), side);
    recorder->setSourceWrap(recorder->videoIndex(), kRtpWrapBits);
    if (!side)
        recorder->setSourceWrap(recorder->audioIndex(), kRtpWrapBits);

    FfmpegWarnings warnings;
    size_t first = 0;
    while (first < clip.packets.size() && clip.packets[first]->stream_index != clip.video)
        ++first;
    QVERIFY(first < clip.packets.size() && (clip.packets[first]->flags & AV_PKT_FLAG_KEY));
    const AVPacket *key = clip.packets[first];
    const double startSeconds = double(key->dts) * av_q2d(clip.timeBase(key));
    const qint64 firstTicks = av_rescale_q(key->dts, clip.timeBase(key), kVideoTicks);
    int videoFed = 0;
    int audioFed = 0;
    double recordedEnd = 0;
    for (size_t i = first; i < clip.packets.size(); ++i) {
        const AVPacket *source = clip.packets[i];
        const double seconds = clip.seconds(source);
        if (lost && seconds >= kLostFrom && seconds < kLostTo)
            continue;
        const bool isVideo = source->stream_index == clip.video;
        if (isVideo && arrival == Arrival::Stall && seconds >= kPicturesLostFrom &&
            seconds < kStallTo)
            continue;
        const AVRational ticks = isVideo ? kVideoTicks : side ? kMicroseconds : kSoundTicks;
        const double offset = clockOffset(seconds, jumps);
        const bool wrapped = !isVideo && soundWrapped;
        AVPacket *packet = av_packet_clone(source);
        const AVRational from = clip.timeBase(source);
        packet->pts = sent(source->pts, from, ticks, offset, isVideo, wrapped, firstTicks);
        packet->dts = sent(source->dts, from, ticks, offset, isVideo, wrapped, firstTicks);
        packet->duration = av_rescale_q(source->duration, from, ticks);
        const qint64 arrivalUs = qint64(arrivalSeconds(seconds, isVideo, arrival) * kUsPerSecond);
        if (isVideo) {
            if (i == first)
                recorder->setStart(packet, kVideoTicks, arrivalUs);
            QVERIFY(recorder->write(packet, kVideoTicks, recorder->videoIndex(), kFrameTicks,
                                    arrivalUs));
            ++videoFed;
            recordedEnd = std::max(recordedEnd, seconds + 1.0 / kFrameRate);
        } else {
            if (side)
                QVERIFY(recorder->writeSide(packet, arrivalUs));
            else
                QVERIFY(recorder->write(packet, kSoundTicks, recorder->audioIndex(), 0, arrivalUs));
            // What came before the opening key frame is not the recording's.
            if (seconds >= startSeconds)
                ++audioFed;
        }
        av_packet_free(&packet);
    }
    const std::vector<TimelineBridge::Jump> bridged = recorder->takeJumps();
    const std::unique_ptr<CreatedFile> finished = recorder->finish();
    QVERIFY(finished);
    QCOMPARE(finished->path(), path);

    const double recorded = recordedEnd - startSeconds;
    const RecordingProbe::Info info = RecordingProbe::inspect(path, false);
    const QString figures =
        QStringLiteral("%1 s recorded, %2 s in the file (picture %3 s, sound %4 s); frames %5 of "
                       "%6, sound packets %7 of %8; longest run of squeezed frames %9; longest "
                       "hole in the sound %10 s")
            .arg(recorded)
            .arg(info.durationSeconds)
            .arg(info.videoSeconds)
            .arg(info.audioSeconds)
            .arg(info.videoPackets)
            .arg(videoFed)
            .arg(info.audioPackets)
            .arg(audioFed)
            .arg(info.longestSqueezedRun)
            .arg(info.maxAudioHoleSeconds);
    qInfo().noquote() << figures;
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QVERIFY2(qAbs(info.durationSeconds - recorded) <= kDurationSlackSeconds, qPrintable(figures));
    QVERIFY2(info.longestSqueezedRun == 0, qPrintable(figures));
    QVERIFY2(info.videoPackets == videoFed, qPrintable(figures));
    QVERIFY2(info.audioPackets == audioFed, qPrintable(figures));
    QVERIFY2(qAbs(info.videoSeconds - info.audioSeconds) <= kSyncSeconds, qPrintable(figures));
    if (!lost)
        QVERIFY2(info.maxAudioHoleSeconds <= kSoundHoleSeconds, qPrintable(figures));
    QVERIFY(info.dtsIncreasing);
    if (reordered)
        QVERIFY2(info.reordered, "the clip has no B-frames: the row shows nothing");
    if (lost)
        QVERIFY2(info.maxVideoGapSeconds >= kLostTo - kLostFrom, qPrintable(figures));
    if (arrival == Arrival::Stall)
        QVERIFY2(info.maxVideoGapSeconds >= kStallTo - kPicturesLostFrom, qPrintable(figures));
    // No packet lasting hours reached the MP4 writer.
    const QStringList outOfRange = warnings.matching(QStringLiteral("out of range"));
    QVERIFY2(outOfRange.isEmpty(), qPrintable(outOfRange.join(QLatin1Char('\n'))));

    // Each of the camera's jumps once, as far as its clock moved, whichever
    // stream met it first, up to the reported number.
    QList<double> seen;
    for (const TimelineBridge::Jump &jump : bridged)
        seen.append(double(jump.byUs) / kUsPerSecond);
    QList<double> made;
    for (const ClockJump &jump : jumps.mid(0, TimelineBridge::kReportedJumps))
        made.append(jump.by);
    bool same = seen.size() == made.size();
    for (int i = 0; same && i < seen.size(); ++i)
        same = qAbs(seen[i] - made[i]) <= kJumpReportSlackSeconds;
    QStringList parts;
    for (double value : seen)
        parts << QString::number(value, 'f', 2);
    QVERIFY2(same, qPrintable(parts.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestRecorderClockJumps)
#include "tst_RecorderClockJumps.moc"
