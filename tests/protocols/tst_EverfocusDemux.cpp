#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/EverfocusDemux.h"

#include <QtTest>

using Everfocus::Demux;
using Everfocus::Frame;
using Spec = FakeEverfocusRecorder::FrameSpec;

namespace {

QByteArray payload(int size, char seed = 'a')
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + i % 23);
    return bytes;
}

QByteArray frame(int channel, qint64 ms, const QByteArray &data, int type = 0x20,
                 bool trailer = false, int blockBytes = 65536)
{
    Spec spec;
    spec.channel = channel;
    spec.ms = ms;
    spec.type = type;
    spec.trailer = trailer;
    spec.blockBytes = blockBytes;
    return FakeEverfocusRecorder::frame(spec, data);
}

// Bit 7 of byte 36 set: the payload's last 32 bytes are a trailer.
QByteArray flagged(QByteArray bytes)
{
    bytes[36] = char(0x80);
    return bytes;
}

QString describe(const Frame &f)
{
    return QStringLiteral("%1:%2:%3:%4x%5:%6")
        .arg(f.channel)
        .arg(f.key ? "key" : "dep")
        .arg(f.ms)
        .arg(f.size.width())
        .arg(f.size.height())
        .arg(f.data.size());
}

// A frame from the bytes the format table gives: channel byte 0, a key
// frame, 10 s 500 ms, 720 x 576, one 4-byte block.
QByteArray handMade()
{
    return QByteArray::fromHex("8000000000000000" // magic
                               "00" "20" "00" "00" // -, video, channel 0, key
                               "01f4" "0000000a"   // 500 ms, 10 s
                               "0000000000000000"  // -
                               "02d0" "0240"       // 720 x 576
                               "00000004" "0000"   // length hint, -
                               "00" "0000000000"   // no trailer, -
                               "400000000000" "00000004" "65666768");
}

} // namespace

class TestEverfocusDemux : public QObject {
    Q_OBJECT
private slots:
    void feed_data();
    void feed();
    void frameFields();
    void channelFilter();
    void clearsBeyondEightMiB();
};

void TestEverfocusDemux::feed_data()
{
    QTest::addColumn<QByteArrayList>("feeds");
    QTest::addColumn<int>("stopAt"); // the consumer says stop at this frame; -1 never
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<bool>("result"); // of the last feed
    QTest::addColumn<int>("left");    // bytes buffered after the last feed

    const QByteArray a = frame(1, 1000, payload(100));
    const QByteArray b = frame(3, 1040, payload(300, 'k'));
    QTest::newRow("one frame") << QByteArrayList{a} << -1 << QStringList{"1:key:1000:320x240:100"}
                               << true << 0;
    QTest::newRow("two frames in one read")
        << QByteArrayList{a + b} << -1
        << QStringList{"1:key:1000:320x240:100", "3:key:1040:320x240:300"} << true << 0;
    const QByteArray garbage = payload(50, 'A');
    QTest::newRow("magic split across reads: the last 7 bytes wait")
        << QByteArrayList{garbage + a.left(5), a.mid(5)} << -1
        << QStringList{"1:key:1000:320x240:100"} << true << 0;
    QTest::newRow("no magic keeps 7 bytes") << QByteArrayList{garbage} << -1 << QStringList{}
                                            << true << 7;
    QTest::newRow("garbage before the first magic") << QByteArrayList{garbage + a} << -1
                                                    << QStringList{"1:key:1000:320x240:100"}
                                                    << true << 0;
    QByteArray falseMagic = Everfocus::kMagic + QByteArray(34, '\0');
    falseMagic += QByteArray::fromHex("40000000000000200000"); // a block of 2 MiB
    QTest::newRow("block over 1 MiB: a false magic") << QByteArrayList{falseMagic + a} << -1
                                                      << QStringList{"1:key:1000:320x240:100"}
                                                      << true << 0;
    QTest::newRow("other frame types consumed silently")
        << QByteArrayList{frame(1, 900, payload(80), 0x21) + a} << -1
        << QStringList{"1:key:1000:320x240:100"} << true << 0;
    QTest::newRow("trailer dropped from 100 bytes")
        << QByteArrayList{flagged(frame(2, 0, payload(100)))} << -1
        << QStringList{"2:key:0:320x240:68"} << true << 0;
    QTest::newRow("20 bytes with the trailer flag kept whole")
        << QByteArrayList{flagged(frame(2, 0, payload(20)))} << -1
        << QStringList{"2:key:0:320x240:20"} << true << 0;
    QTest::newRow("exactly 32 bytes with the trailer flag kept whole")
        << QByteArrayList{flagged(frame(2, 0, payload(32)))} << -1
        << QStringList{"2:key:0:320x240:32"} << true << 0;
    QTest::newRow("writer's trailer dropped")
        << QByteArrayList{frame(2, 0, payload(40), 0x20, true)} << -1
        << QStringList{"2:key:0:320x240:40"} << true << 0;
    QTest::newRow("blocks joined") << QByteArrayList{frame(4, 5, payload(1000), 0x20, false, 30)}
                                   << -1 << QStringList{"4:key:5:320x240:1000"} << true << 0;
    QTest::newRow("incomplete frame waits")
        << QByteArrayList{a.left(a.size() - 1)} << -1 << QStringList{} << true << a.size() - 1;
    QTest::newRow("incomplete frame completed")
        << QByteArrayList{a.left(60), a.mid(60, 20), a.mid(80)} << -1
        << QStringList{"1:key:1000:320x240:100"} << true << 0;
    // A frame still arriving is walked on from where the last read ended;
    // here it starts after a whole frame of its first read.
    const QByteArray many = frame(4, 5, payload(1000), 0x20, false, 30);
    QByteArrayList pieces{a + many.left(100)};
    for (int at = 100; at < many.size(); at += 7)
        pieces << many.mid(at, 7);
    QTest::newRow("blocks joined across small reads")
        << pieces << -1 << QStringList{"1:key:1000:320x240:100", "4:key:5:320x240:1000"} << true
        << 0;
    QByteArray walked = Everfocus::kMagic + QByteArray(34, '\0');
    walked += QByteArray::fromHex("00000000000000000004") + "abcd"; // a block of 4 bytes
    QTest::newRow("false magic found by a resumed walk")
        << QByteArrayList{walked, QByteArray::fromHex("40000000000000200000") + a} << -1
        << QStringList{"1:key:1000:320x240:100"} << true << 0;
    QTest::newRow("stopping frame consumed") << QByteArrayList{a + b} << 0
                                             << QStringList{"1:key:1000:320x240:100"} << false
                                             << b.size();
}

void TestEverfocusDemux::feed()
{
    QFETCH(QByteArrayList, feeds);
    QFETCH(int, stopAt);
    QFETCH(QStringList, frames);
    QFETCH(bool, result);
    QFETCH(int, left);

    Demux demux;
    QStringList got;
    bool last = true;
    for (const QByteArray &bytes : feeds) {
        last = demux.feed(bytes.constData(), bytes.size(), [&](const Frame &f) {
            got << describe(f);
            return got.size() - 1 != stopAt;
        });
    }
    QCOMPARE(got, frames);
    QCOMPARE(last, result);
    QCOMPARE(demux.buffered(), left);
}

void TestEverfocusDemux::frameFields()
{
    const QByteArray bytes = handMade();
    Demux demux;
    Frame got;
    QVERIFY(demux.feed(bytes.constData(), bytes.size(), [&](const Frame &f) {
        got = f;
        return true;
    }));
    QCOMPARE(got.channel, 1);
    QVERIFY(got.key);
    QCOMPARE(got.size, QSize(720, 576));
    QCOMPARE(got.ms, qint64(10500));
    QCOMPARE(got.data, QByteArray("efgh"));
    // A dependent frame: any byte but 0 at offset 11.
    QByteArray dependent = bytes;
    dependent[11] = 2;
    QVERIFY(demux.feed(dependent.constData(), dependent.size(), [&](const Frame &f) {
        got = f;
        return true;
    }));
    QVERIFY(!got.key);
}

// Frames of one channel only: the others are consumed without a copy.
void TestEverfocusDemux::channelFilter()
{
    const QByteArray bytes =
        frame(1, 0, payload(10)) + frame(2, 0, payload(20)) + frame(1, 40, payload(30));
    Demux demux;
    demux.setChannel(1);
    QStringList got;
    QVERIFY(demux.feed(bytes.constData(), bytes.size(), [&](const Frame &f) {
        got << describe(f);
        return true;
    }));
    QCOMPARE(got, (QStringList{"1:key:0:320x240:10", "1:key:40:320x240:30"}));
    QCOMPARE(demux.buffered(), 0);
}

void TestEverfocusDemux::clearsBeyondEightMiB()
{
    // A frame of nine 1 MiB blocks, none of them the last: never complete.
    Spec spec;
    QByteArray head = FakeEverfocusRecorder::frame(spec, QByteArray()).left(42);
    QByteArray bytes = head;
    const QByteArray block = QByteArray::fromHex("00000000000000100000") + QByteArray(1048576, 'x');
    for (int i = 0; i < 9; ++i)
        bytes += block;
    Demux demux;
    int frames = 0;
    QVERIFY(demux.feed(bytes.constData(), bytes.size(), [&](const Frame &) { return ++frames; }));
    QCOMPARE(frames, 0);
    QCOMPARE(demux.buffered(), 0);
    // The parser goes on with the next frame.
    const QByteArray next = frame(5, 7, payload(9));
    QVERIFY(demux.feed(next.constData(), next.size(), [&](const Frame &) { return ++frames; }));
    QCOMPARE(frames, 1);
}

QTEST_GUILESS_MAIN(TestEverfocusDemux)
#include "tst_EverfocusDemux.moc"
