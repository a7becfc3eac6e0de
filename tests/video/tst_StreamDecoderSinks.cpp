#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"

#include <QMutex>
#include <QtTest>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cmath>
#include <memory>

namespace {

constexpr int kPlayTimeoutMs = 15000;
constexpr int kPcmRate = 16000;
constexpr int kToneHz = 440; // the /h264aac mount's sine
constexpr double kRateTolerance = 0.25;
constexpr double kToneTolerance = 0.1;

std::unique_ptr<StreamDecoder> makeDecoder(const QString &url)
{
    StreamDecoder::Options options;
    options.url = url;
    return std::make_unique<StreamDecoder>(options);
}

// What the packet sinks saw, in call order.
struct Call {
    int sink;
    qint64 pts;
    double seconds; // pts in seconds (0 without one)
    int stream;
    int video;
    int audio;
    int codecType;
};

struct Recorded {
    QMutex mutex;
    QVector<Call> calls;
    std::atomic<bool> removedCalled{false}; // a removed sink was called
};

StreamDecoder::PacketSink packetSink(Recorded &log, int id, std::atomic<bool> *removed = nullptr)
{
    return [&log, id, removed](const AVFormatContext *demuxer, const AVPacket *packet, int video,
                               int audio, int) {
        if (removed && *removed)
            log.removedCalled = true;
        QMutexLocker lock(&log.mutex);
        const AVStream *stream = demuxer->streams[packet->stream_index];
        const double seconds =
            packet->pts == AV_NOPTS_VALUE ? 0.0 : double(packet->pts) * av_q2d(stream->time_base);
        log.calls.append({id, packet->pts, seconds, packet->stream_index, video, audio,
                          int(stream->codecpar->codec_type)});
    };
}

// Mono 16-bit samples and where their sign changes.
struct Pcm {
    QMutex mutex;
    QVector<short> samples;
    std::atomic<int> count{0};
    std::atomic<bool> removed{false};
    std::atomic<bool> calledAfterRemoval{false};
};

} // namespace

// Packet and PCM sinks on live decoders of a real RTSP server (GStreamer):
// what each kind receives, the order of the calls, the ids, and removal while
// the stream runs.
class TestStreamDecoderSinks : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sinksOnStreamWithSound();
    void streamWithoutSound();

private:
    RtspTestServer rtsp;
};

void TestStreamDecoderSinks::initTestCase()
{
    StreamLog::init(false);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
}

void TestStreamDecoderSinks::sinksOnStreamWithSound()
{
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/h264aac")));
    Recorded log;
    std::atomic<bool> firstRemoved{false};
    QCOMPARE(decoder->addSink(packetSink(log, 1, &firstRemoved)), 1);
    QCOMPARE(decoder->addSink(packetSink(log, 2)), 2);
    Pcm pcm;
    const int pcmId = decoder->addPcmSink([&pcm](const short *samples, int count) {
        if (pcm.removed)
            pcm.calledAfterRemoval = true;
        QMutexLocker lock(&pcm.mutex);
        for (int i = 0; i < count; ++i)
            pcm.samples.append(samples[i]);
        pcm.count += count;
    });
    QCOMPARE(pcmId, 1);

    // Sound comes out at 16 kHz: count it over two seconds of the sound that
    // arrived, which a busy machine's encoder may take longer than that to send.
    const auto newestSound = [&log] {
        QMutexLocker lock(&log.mutex);
        for (int i = log.calls.size() - 1; i >= 0; --i) {
            const Call &c = log.calls.at(i);
            if (c.sink == 1 && c.stream == c.audio && c.pts != AV_NOPTS_VALUE)
                return c.seconds;
        }
        return -1.0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(pcm.count > kPcmRate / 2 && newestSound() >= 0, kPlayTimeoutMs);
    const int before = pcm.count;
    const double from = newestSound();
    QTRY_VERIFY_WITH_TIMEOUT(newestSound() - from >= 2.0, kPlayTimeoutMs);
    const double rate = (pcm.count - before) / (newestSound() - from);
    QVERIFY2(std::abs(rate - kPcmRate) < kPcmRate * kRateTolerance,
             qPrintable(QString::number(rate)));

    // Removal while packets flow: after it returns the sink is never called.
    firstRemoved = true;
    decoder->removeSink(1);
    decoder->removeSink(99); // unknown: nothing changes
    int removedAt = 0;
    {
        QMutexLocker lock(&log.mutex);
        removedAt = log.calls.size();
    }
    QCOMPARE(decoder->addSink(packetSink(log, 3)), 3); // ids are not reused
    pcm.removed = true;
    decoder->removePcmSink(pcmId);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&log.mutex);
            return log.calls.size() > removedAt + 50;
        }(),
        kPlayTimeoutMs);
    decoder.reset();
    QVERIFY(!log.removedCalled);
    QVERIFY(!pcm.calledAfterRemoval);

    // Every packet went to every sink in id order, one sink after the other.
    QMutexLocker lock(&log.mutex);
    int videoPackets = 0;
    int audioPackets = 0;
    for (int i = 0; i < log.calls.size(); ++i) {
        const Call &c = log.calls.at(i);
        QVERIFY(c.video >= 0 && c.audio >= 0 && c.video != c.audio);
        QVERIFY(c.stream == c.video || c.stream == c.audio);
        QCOMPARE(c.codecType, int(c.stream == c.video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO));
        const bool earlier = i < removedAt;
        const int firstSink = earlier ? 1 : 2;
        const int secondSink = earlier ? 2 : 3;
        if (i % 2 == 0) {
            QCOMPARE(c.sink, firstSink);
            (c.stream == c.video ? videoPackets : audioPackets)++;
        } else {
            QCOMPARE(c.sink, secondSink);
            QCOMPARE(c.pts, log.calls.at(i - 1).pts);
            QCOMPARE(c.stream, log.calls.at(i - 1).stream);
        }
    }
    QVERIFY(videoPackets > 0 && audioPackets > 0);

    // 16 kHz mono: the 440 Hz sine comes out at 440 Hz.
    QMutexLocker pcmLock(&pcm.mutex);
    int crossings = 0;
    const int first = pcm.samples.size() / 2; // past any start-up silence
    for (int i = first + 1; i < pcm.samples.size(); ++i)
        crossings += (pcm.samples[i - 1] < 0) != (pcm.samples[i] < 0);
    const double seconds = double(pcm.samples.size() - first) / kPcmRate;
    const double hz = crossings / 2.0 / seconds;
    QVERIFY2(std::abs(hz - kToneHz) < kToneHz * kToneTolerance, qPrintable(QString::number(hz)));
}

void TestStreamDecoderSinks::streamWithoutSound()
{
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/h264")));
    Recorded log;
    decoder->addSink(packetSink(log, 1));
    std::atomic<int> pcmCalls{0};
    decoder->addPcmSink([&pcmCalls](const short *, int) { ++pcmCalls; });
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker lock(&log.mutex);
            return log.calls.size() > 50;
        }(),
        kPlayTimeoutMs);
    decoder.reset();
    QCOMPARE(pcmCalls.load(), 0);
    QMutexLocker lock(&log.mutex);
    for (const Call &c : log.calls) {
        QCOMPARE(c.audio, -1);
        QCOMPARE(c.stream, c.video);
    }
}

QTEST_GUILESS_MAIN(TestStreamDecoderSinks)
#include "tst_StreamDecoderSinks.moc"
