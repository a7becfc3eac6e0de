#include "video/TimelineBridge.h"

#include <QtTest>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace {

constexpr qint64 kSecond = 1000000;
constexpr qint64 kFrame = 40000; // 25 fps

// One packet of a stream as the bridge is given it, and the shift it should
// get. Times in µs.
struct Step {
    int stream;
    qint64 dts;
    qint64 duration;
    qint64 arrival;
    qint64 shift;
};

// A packet in its stream's ticks, the clock it counts in, and its times
// once placed.
enum Clock { kPicture, kSound, kFile };
constexpr qint64 kWrap = qint64(1) << 32;
constexpr qint64 kSoundWrap = kWrap;
constexpr qint64 kPictureTick = 3600; // 25 fps at 90 kHz
constexpr qint64 kReference = 60 * 90000;
constexpr qint64 kFall = 70 * 90000; // 70 s below the first picture
constexpr qint64 kFallSound = 70 * 48000;
struct Timed {
    int stream;
    qint64 pts;
    qint64 dts;
    Clock clock;
    qint64 arrival;
    qint64 placedPts;
    qint64 placedDts;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)
Q_DECLARE_METATYPE(QVector<Timed>)

// The bridge on its own: which steps of a source's clock are breaks, where the
// packet after one goes, and what is reported.
class TestTimelineBridge : public QObject {
    Q_OBJECT
private slots:
    void place_data();
    void place();
    void unwrap_data();
    void unwrap();
    void reportsAreBounded();
    void describe();
};

void TestTimelineBridge::place_data()
{
    QTest::addColumn<bool>("realTime");
    QTest::addColumn<QVector<Step>>("steps");
    QTest::addColumn<QList<qint64>>("jumps"); // byUs of each reported jump

    // Every row starts at 0, arrived at 0.
    QTest::newRow("steady") << true
                            << QVector<Step>{{0, 0, 0, 0, 0},
                                             {0, kFrame, 0, kFrame, 0},
                                             {0, 2 * kFrame, 0, 2 * kFrame, 0}}
                            << QList<qint64>();
    // Decoding times of reordered pictures rise; a stream may repeat or step
    // back a little, which the writer's rising-time rule takes.
    QTest::newRow("jitter back under a second stays")
        << true
        << QVector<Step>{{0, 0, 0, 0, 0},
                         {0, kFrame, 0, kFrame, 0},
                         {0, kFrame - kSecond / 2, 0, 2 * kFrame, 0},
                         {0, kFrame, 0, 3 * kFrame, 0}}
        << QList<qint64>();
    QTest::newRow("back 10 s goes on one frame later")
        << true
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {0, kFrame, kFrame, kFrame, 0},
                         {0, 2 * kFrame - 10 * kSecond, kFrame, 2 * kFrame, 10 * kSecond},
                         {0, 3 * kFrame - 10 * kSecond, kFrame, 3 * kFrame, 10 * kSecond}}
        << QList<qint64>{-10 * kSecond};
    // Without durations the previous step is the spacing.
    QTest::newRow("forward 120 s of a live source")
        << true
        << QVector<Step>{{0, 0, 0, 0, 0},
                         {0, kFrame, 0, kFrame, 0},
                         {0, 2 * kFrame + 120 * kSecond, 0, 2 * kFrame, -120 * kSecond}}
        << QList<qint64>{120 * kSecond};
    QTest::newRow("forward as far as the time that passed stays")
        << true << QVector<Step>{{0, 0, kFrame, 0, 0}, {0, 5 * kSecond, kFrame, 5 * kSecond, 0}}
        << QList<qint64>();
    // An encoder that restarts stalls first: the file keeps the real time.
    QTest::newRow("back after a stall keeps the time that passed")
        << true
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {0, kFrame, kFrame, kFrame, 0},
                         {0, -10 * kSecond, kFrame, kFrame + 3 * kSecond, 13 * kSecond + kFrame}}
        << QList<qint64>{-(13 * kSecond + kFrame)};
    QTest::newRow("forward in a recording is a gap")
        << false << QVector<Step>{{0, 0, kFrame, 0, 0}, {0, 600 * kSecond, kFrame, 0, 0}}
        << QList<qint64>();
    QTest::newRow("back in a recording")
        << false
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {0, kFrame, kFrame, 0, 0},
                         {0, -30 * kSecond, kFrame, 0, 30 * kSecond + 2 * kFrame}}
        << QList<qint64>{-30 * kSecond - 2 * kFrame};
    // The camera's clock moves all its streams: the one that meets the jump
    // second takes the first one's shift, and the jump is told once.
    QTest::newRow("streams jump together")
        << true
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {1, 20000, 20000, 0, 0},
                         {0, kFrame - 60 * kSecond, kFrame, kFrame, 60 * kSecond},
                         {1, 40000, 20000, 20000, 0},
                         {1, 60000 - 60 * kSecond, 20000, kFrame, 60 * kSecond}}
        << QList<qint64>{-60 * kSecond};
    // Sound that comes just before its picture meets the jump first: the
    // picture takes the sound's shift, not one of its own a frame apart.
    QTest::newRow("the picture follows the sound across a jump")
        << true
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {1, 0, 20000, 0, 0},
                         {1, 20000, 20000, kFrame, 0},
                         {0, kFrame, kFrame, kFrame, 0},
                         {1, 40000 - 5 * kSecond, 20000, 2 * kFrame, 5 * kSecond},
                         {1, 60000 - 5 * kSecond, 20000, 2 * kFrame, 5 * kSecond},
                         {0, 2 * kFrame - 5 * kSecond, kFrame, 2 * kFrame, 5 * kSecond}}
        << QList<qint64>{-5 * kSecond};
    // Streams with clocks of their own jump apart: each has its own shift.
    QTest::newRow("streams apart")
        << true
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {1, 20000, 20000, 0, 0},
                         {0, kFrame - 60 * kSecond, kFrame, kFrame, 60 * kSecond},
                         {1, 40000, 20000, 20000, 0},
                         {1, 60000 - 20 * kSecond, 20000, kFrame, 20 * kSecond}}
        << QList<qint64>{-60 * kSecond, -20 * kSecond};
    // The program stalled, the pictures sent meanwhile were lost and what
    // came meanwhile is read at once: the sound went on through the pause,
    // so the picture's step is no jump and stays a gap.
    QTest::newRow("a picture gap the sound covers stays")
        << true
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {1, 0, 20000, 0, 0},
                         {1, kSecond, 20000, 3 * kSecond, 0},
                         {1, 2 * kSecond, 20000, 3 * kSecond, 0},
                         {1, 3 * kSecond, 20000, 3 * kSecond, 0},
                         {0, 3 * kSecond, kFrame, 3 * kSecond, 0}}
        << QList<qint64>();
    QTest::newRow("a late stream far behind the start")
        << true << QVector<Step>{{0, 0, kFrame, 0, 0}, {1, -70 * kSecond, 20000, 0, 70 * kSecond}}
        << QList<qint64>{-70 * kSecond};
}

void TestTimelineBridge::place()
{
    QFETCH(bool, realTime);
    QFETCH(QVector<Step>, steps);
    QFETCH(QList<qint64>, jumps);
    TimelineBridge bridge(2, realTime);
    bridge.start(steps.first().dts, steps.first().arrival);
    QList<qint64> reported;
    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        QCOMPARE(bridge.place(step.stream, step.dts, step.duration, step.arrival), step.shift);
        for (const TimelineBridge::Jump &jump : bridge.takeJumps()) {
            QCOMPARE(jump.stream, step.stream);
            reported.append(jump.byUs);
        }
    }
    QCOMPARE(reported, jumps);
}

void TestTimelineBridge::unwrap_data()
{
    QTest::addColumn<bool>("realTime");
    QTest::addColumn<QVector<Timed>>("packets");
    QTest::addColumn<QList<qint64>>("jumps"); // byUs of each reported jump

    const qint64 none = AV_NOPTS_VALUE;
    // Every row starts with a picture at 0.
    QTest::newRow("a fall below the reference comes 2^32 up")
        << true
        << QVector<Timed>{{0, 0, 0, kPicture, 0, 0, 0},
                          {0, kPictureTick, kPictureTick, kPicture, kFrame, kPictureTick,
                           kPictureTick},
                          {0, kWrap - kFall, kWrap - kFall, kPicture, 2 * kFrame, 2 * kPictureTick,
                           2 * kPictureTick},
                          {0, kWrap - kFall + kPictureTick, kWrap - kFall + kPictureTick, kPicture,
                           3 * kFrame, 3 * kPictureTick, 3 * kPictureTick}}
        << QList<qint64>{-(70 * kSecond + 2 * kFrame)};
    // A clock that runs on from below the reference (60 s below the first
    // timestamp) comes up past it unwrapped.
    QTest::newRow("and 2^32 down when it passes the reference again")
        << true
        << QVector<Timed>{{0, kWrap - kReference - 1, kWrap - kReference - 1, kPicture, 0,
                           kWrap - kReference - 1, kWrap - kReference - 1},
                          {0, -kReference - 1 + kPictureTick, -kReference - 1 + kPictureTick,
                           kPicture, kFrame, kWrap - kReference - 1 + kPictureTick,
                           kWrap - kReference - 1 + kPictureTick}}
        << QList<qint64>();
    // The picture's presentation time fell below the reference, its
    // decoding time just not.
    QTest::newRow("presentation wrapped apart from decoding")
        << true
        << QVector<Timed>{{0, 0, 0, kPicture, 0, 0, 0},
                          {0, kWrap - 10, -20, kPicture, kFrame, -10, -20}}
        << QList<qint64>();
    QTest::newRow("sound whose first time comes wrapped")
        << true
        << QVector<Timed>{{0, 0, 0, kPicture, 0, 0, 0},
                          {1, kSoundWrap + 960, kSoundWrap + 960, kSound, 0, 960, 960},
                          {1, kSoundWrap + 1920, kSoundWrap + 1920, kSound, 20000, 1920, 1920}}
        << QList<qint64>();
    // A recording that opens while the picture is wrapped: the sound goes
    // with it.
    QTest::newRow("picture wrapped, sound not")
        << true
        << QVector<Timed>{{0, kWrap - kFall, kWrap - kFall, kPicture, 0, kWrap - kFall,
                           kWrap - kFall},
                          {1, -kFallSound, -kFallSound, kSound, 0,
                           -kFallSound + av_rescale(kWrap, 48000, 90000),
                           -kFallSound + av_rescale(kWrap, 48000, 90000)}}
        << QList<qint64>();
    // Only the dts of a packet without one is its pts.
    QTest::newRow("a packet without a decoding time")
        << false
        << QVector<Timed>{{0, 0, 0, kPicture, 0, 0, 0},
                          {0, kWrap + kPictureTick, none, kPicture, 0, kPictureTick, none}}
        << QList<qint64>();
    // A file's stream never wraps: 13 h forward in a recording is a gap.
    QTest::newRow("a stream that does not wrap keeps its hours")
        << false
        << QVector<Timed>{{0, 0, 0, kFile, 0, 0, 0}, {0, kWrap, kWrap, kFile, 0, kWrap, kWrap}}
        << QList<qint64>();
}

void TestTimelineBridge::unwrap()
{
    QFETCH(bool, realTime);
    QFETCH(QVector<Timed>, packets);
    QFETCH(QList<qint64>, jumps);
    TimelineBridge bridge(2, realTime);
    QList<qint64> reported;
    for (const Timed &packet : packets) {
        const AVRational timeBase =
            packet.clock == kSound ? AVRational{1, 48000} : AVRational{1, 90000};
        const int wrapBits = packet.clock == kFile ? TimelineBridge::kNoWrap : 32;
        qint64 pts = packet.pts;
        qint64 dts = packet.dts;
        bridge.placeTicks(packet.stream, &pts, &dts, 0, timeBase, wrapBits, packet.arrival);
        QCOMPARE(pts, packet.placedPts);
        QCOMPARE(dts, packet.placedDts);
        for (const TimelineBridge::Jump &jump : bridge.takeJumps())
            reported.append(jump.byUs);
    }
    QCOMPARE(reported, jumps);
}

// A clock that breaks at every packet is still bridged, but the log gets a
// bounded number of lines, the last saying so.
void TestTimelineBridge::reportsAreBounded()
{
    TimelineBridge bridge(1, true);
    bridge.start(0, 0);
    constexpr int kPackets = 3 * TimelineBridge::kReportedJumps;
    for (int i = 1; i <= kPackets; ++i)
        bridge.place(0, (i % 2) * 100 * kSecond, kFrame, i * kFrame);
    const std::vector<TimelineBridge::Jump> jumps = bridge.takeJumps();
    QCOMPARE(int(jumps.size()), TimelineBridge::kReportedJumps);
    for (size_t i = 0; i + 1 < jumps.size(); ++i)
        QVERIFY(!jumps[i].last);
    QVERIFY(jumps.back().last);
    QVERIFY(bridge.takeJumps().empty());
    // Still bridged: every packet went one frame on, and so does the next.
    const qint64 shift = bridge.place(0, kFrame, kFrame, (kPackets + 1) * kFrame);
    QCOMPARE(kFrame + shift, (kPackets + 1) * kFrame);
}

void TestTimelineBridge::describe()
{
    QCOMPARE(TimelineBridge::describe({0, -10 * kSecond, false}, QStringLiteral("видео")),
             QStringLiteral("время потока (видео) скачком ушло назад на 10.0 с; скачок сглажен, "
                            "ничего не выброшено"));
    QCOMPARE(TimelineBridge::describe({1, 47661860000, true}, QStringLiteral("звук")),
             QStringLiteral("время потока (звук) скачком ушло вперёд на 47661.9 с; скачок "
                            "сглажен, ничего не выброшено; дальнейшие скачки сглаживаются без "
                            "записи в журнал"));
}

QTEST_GUILESS_MAIN(TestTimelineBridge)
#include "tst_TimelineBridge.moc"
