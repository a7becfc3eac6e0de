#include "video/PacketQueue.h"

#include <QtTest>

extern "C" {
#include <libavcodec/packet.h>
}

#include <thread>
#include <vector>

namespace {

constexpr qint64 kFrameUs = 40000; // 25 fps
constexpr int kPacketSize = 1000;

// A synthetic video packet; pts tells packets apart after they come out.
AVPacket *makePacket(qint64 pts, bool key, int size = kPacketSize)
{
    AVPacket *packet = av_packet_alloc();
    av_new_packet(packet, size);
    packet->pts = pts;
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    return packet;
}

bool push(PacketQueue &queue, qint64 pts, bool key, qint64 nowUs, int size = kPacketSize)
{
    AVPacket *packet = makePacket(pts, key, size);
    const bool trimmed = queue.pushVideo(packet, nowUs);
    av_packet_free(&packet);
    return trimmed;
}

QList<qint64> takeAll(PacketQueue &queue, int count)
{
    QList<qint64> entries;
    for (int i = 0; i < count; ++i) {
        AVPacket *packet = nullptr;
        if (!queue.take(&packet))
            break;
        entries << (packet ? packet->pts : -1);
        av_packet_free(&packet);
    }
    return entries;
}

// The number of entries queued now (video packets and flush markers).
int entryCount(const PacketQueue &queue)
{
    return queue.videoCount() + queue.flushMarkers();
}

} // namespace

// The lag policy between the reader and a decoder that stops pulling: stale
// video goes at keyframe boundaries, the decoder is told to flush, and each
// trim is counted once.
class TestPacketQueue : public QObject
{
    Q_OBJECT
private slots:
    void withinLimitsKeepsEverything();
    void ageTrimsBackToNewestKeyframe();
    void queueStartingAtKeyframeOnlyOldIsKept();
    void keyframeOverLimitReplacesQueue();
    void noKeyframeEntersSkipModeUntilNextKey();
    void countLimitTrims();
    void byteLimitTrims();
    void stalledDecoderStaysBounded_data();
    void stalledDecoderStaysBounded();
    void takeBlocksUntilPushOrClose();
};

void TestPacketQueue::withinLimitsKeepsEverything()
{
    PacketQueue queue;
    qint64 now = 0;
    for (int i = 0; i < 50; ++i, now += kFrameUs)
        QVERIFY(!push(queue, i, i % 25 == 0, now));
    QCOMPARE(queue.videoCount(), 50);
    QCOMPARE(queue.byteCount(), qint64(50 * kPacketSize));
    QCOMPARE(queue.flushMarkers(), 0);
    const QList<qint64> out = takeAll(queue, 50);
    QCOMPARE(out.size(), 50);
    QCOMPARE(out.first(), qint64(0));
    QCOMPARE(out.last(), qint64(49));
    QCOMPARE(queue.videoCount(), 0);
    QCOMPARE(queue.byteCount(), qint64(0));
}

void TestPacketQueue::ageTrimsBackToNewestKeyframe()
{
    // A 25 fps stream with a keyframe every 25 packets and a decoder that has
    // stopped: at 4 s the oldest packet is too old.
    PacketQueue queue;
    qint64 now = 0;
    int pts = 0;
    int trims = 0;
    for (; now <= PacketQueue::kMaxAgeUs; now += kFrameUs, ++pts)
        trims += push(queue, pts, pts % 25 == 0, now) ? 1 : 0;
    QCOMPARE(trims, 0);
    QCOMPARE(queue.videoCount(), pts); // 101 packets, 0 .. 100

    // The next non-key packet arrives 4.04 s after the first: trimmed back
    // to the newest keyframe (pts 100).
    QVERIFY(push(queue, pts, false, now));
    QCOMPARE(queue.videoCount(), 2);
    QCOMPARE(queue.flushMarkers(), 1);
    QCOMPARE(takeAll(queue, 3), (QList<qint64>{-1, 100, pts}));
}

void TestPacketQueue::queueStartingAtKeyframeOnlyOldIsKept()
{
    // Nothing older than the newest keyframe is queued: only the age is over,
    // and dropping would gain nothing, so the packet is queued normally.
    PacketQueue queue;
    QVERIFY(!push(queue, 0, true, 0));
    for (int i = 1; i < 10; ++i)
        QVERIFY(!push(queue, i, false, i * kFrameUs));
    QVERIFY(!push(queue, 10, false, PacketQueue::kMaxAgeUs + kFrameUs));
    QCOMPARE(queue.videoCount(), 11);
    QCOMPARE(queue.flushMarkers(), 0);
}

void TestPacketQueue::keyframeOverLimitReplacesQueue()
{
    PacketQueue queue;
    QVERIFY(!push(queue, 0, true, 0));
    QVERIFY(!push(queue, 1, false, kFrameUs));
    QVERIFY(!push(queue, 2, false, 2 * kFrameUs));
    QVERIFY(push(queue, 3, true, PacketQueue::kMaxAgeUs + kFrameUs));
    QCOMPARE(takeAll(queue, 2), (QList<qint64>{-1, 3}));
    QCOMPARE(queue.videoCount(), 0);
    QCOMPARE(queue.byteCount(), qint64(0));
}

void TestPacketQueue::noKeyframeEntersSkipModeUntilNextKey()
{
    // The decoder already took the keyframe: only non-key packets are left.
    PacketQueue queue;
    QVERIFY(!push(queue, 0, true, 0));
    QCOMPARE(takeAll(queue, 1), (QList<qint64>{0}));
    for (int i = 1; i < 5; ++i)
        QVERIFY(!push(queue, i, false, i * kFrameUs));

    const qint64 late = PacketQueue::kMaxAgeUs + 5 * kFrameUs;
    QVERIFY(push(queue, 5, false, late)); // everything goes, the new one too
    QVERIFY(queue.skipping());
    QCOMPARE(queue.videoCount(), 0);
    QCOMPARE(queue.flushMarkers(), 1);

    // Non-key packets are dropped unqueued and uncounted until a keyframe.
    QVERIFY(!push(queue, 6, false, late + kFrameUs));
    QVERIFY(!push(queue, 7, false, late + 2 * kFrameUs));
    QCOMPARE(queue.videoCount(), 0);
    QVERIFY(!push(queue, 8, true, late + 3 * kFrameUs));
    QVERIFY(!queue.skipping());
    QVERIFY(!push(queue, 9, false, late + 4 * kFrameUs));
    QCOMPARE(takeAll(queue, 3), (QList<qint64>{-1, 8, 9}));
}

void TestPacketQueue::countLimitTrims()
{
    // A fast stream: 600 packets arrive within a second, under the age limit.
    PacketQueue queue;
    const qint64 step = 1000;
    int pts = 0;
    for (; pts <= PacketQueue::kMaxVideoPackets; ++pts)
        QVERIFY(!push(queue, pts, pts % 100 == 0, pts * step));
    QCOMPARE(queue.videoCount(), PacketQueue::kMaxVideoPackets + 1);
    QVERIFY(push(queue, pts, false, pts * step));
    // Newest keyframe is 500: 500 .. 599 and the new packet are left.
    QCOMPARE(queue.videoCount(), 101);
    AVPacket *first = nullptr;
    QVERIFY(queue.take(&first));
    QVERIFY(first == nullptr);
    QVERIFY(queue.take(&first));
    QCOMPARE(first->pts, qint64(500));
    av_packet_free(&first);
}

void TestPacketQueue::byteLimitTrims()
{
    PacketQueue queue;
    const int big = 16 * 1024 * 1024;
    // Six 16 MiB packets make 96 MiB: the seventh is over the byte limit.
    for (int i = 0; i < 6; ++i)
        QVERIFY(!push(queue, i, i == 3, i * kFrameUs, big));
    QCOMPARE(queue.byteCount(), qint64(6) * big);
    QVERIFY(push(queue, 6, false, 6 * kFrameUs, big));
    QCOMPARE(queue.byteCount(), qint64(4) * big); // 3, 4, 5, 6
    QCOMPARE(takeAll(queue, 2), (QList<qint64>{-1, 3}));
}

void TestPacketQueue::stalledDecoderStaysBounded_data()
{
    QTest::addColumn<int>("pushes");
    QTest::addColumn<int>("keyEvery"); // packet i is a keyframe when i % keyEvery == 0
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("stepUs");
    QTest::addColumn<int>("videos");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("markers");
    QTest::addColumn<int>("drops");

    const int big = 16 * 1024 * 1024;
    const qint64 fast = 1000; // 600 packets come well within the age limit
    // A group of pictures longer than the count limit: nothing to cut at but
    // the next keyframe, so everything goes and the decoder waits for it.
    QTest::newRow("one keyframe, count limit")
        << 2000 << 2000 << kPacketSize << fast << 0 << qint64(0) << 1 << 1;
    QTest::newRow("one keyframe, byte limit")
        << 10 << 10 << big << kFrameUs << 0 << qint64(0) << 1 << 1;
    // Each trim cuts back to the newest keyframe, once per overflow; a marker
    // in front of what is left is all the decoder needs.
    QTest::newRow("keyframe every 250, count limit")
        << 2000 << 250 << kPacketSize << fast << 500 << qint64(500 * kPacketSize) << 1 << 3;
    QTest::newRow("keyframe over the count limit")
        << 700 << 100 << kPacketSize << fast << 100 << qint64(100 * kPacketSize) << 1 << 1;
    // Only the age limit: a queue that starts at its keyframe is kept.
    QTest::newRow("one keyframe, age only")
        << 150 << 150 << kPacketSize << kFrameUs << 150 << qint64(150 * kPacketSize) << 0 << 0;
}

void TestPacketQueue::stalledDecoderStaysBounded()
{
    QFETCH(int, pushes);
    QFETCH(int, keyEvery);
    QFETCH(int, size);
    QFETCH(qint64, stepUs);
    QFETCH(int, videos);
    QFETCH(qint64, bytes);
    QFETCH(int, markers);
    QFETCH(int, drops);

    PacketQueue queue; // nobody takes from it
    int trims = 0;
    for (int i = 0; i < pushes; ++i) {
        trims += push(queue, i, i % keyEvery == 0, i * stepUs, size) ? 1 : 0;
        QVERIFY2(queue.videoCount() <= PacketQueue::kMaxVideoPackets + 1,
                 qPrintable(QString::number(i)));
        QVERIFY2(queue.byteCount() < PacketQueue::kMaxBytes + size, qPrintable(QString::number(i)));
        QVERIFY2(queue.flushMarkers() <= 1, qPrintable(QString::number(i)));
    }
    QCOMPARE(queue.videoCount(), videos);
    QCOMPARE(queue.byteCount(), bytes);
    QCOMPARE(queue.flushMarkers(), markers);
    QCOMPARE(trims, drops);
}

void TestPacketQueue::takeBlocksUntilPushOrClose()
{
    PacketQueue queue;
    std::vector<qint64> got;
    bool ended = false;
    std::thread decoder([&] {
        AVPacket *packet = nullptr;
        while (queue.take(&packet)) {
            got.push_back(packet ? packet->pts : -1);
            av_packet_free(&packet);
        }
        ended = true;
    });
    QThread::msleep(20);
    queue.pushFlush();
    push(queue, 1, true, 0);
    QTRY_COMPARE_WITH_TIMEOUT(queue.videoCount() + queue.flushMarkers(), 0, 10000);
    queue.close();
    decoder.join();
    QVERIFY(ended);
    QCOMPARE(got, (std::vector<qint64>{-1, 1}));
    // A closed queue takes nothing more.
    QVERIFY(!push(queue, 2, true, 0));
    QCOMPARE(entryCount(queue), 0);
}

QTEST_APPLESS_MAIN(TestPacketQueue)
#include "tst_PacketQueue.moc"
