#include "video/TimelineBridge.h"

#include <QtTest>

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

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

// The bridge on its own: which steps of a source's clock are breaks, where the
// packet after one goes, and what is reported.
class TestTimelineBridge : public QObject {
    Q_OBJECT
private slots:
    void place_data();
    void place();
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
    // Each stream on its own; one that starts later follows on from the
    // opening packet.
    QTest::newRow("streams apart")
        << true
        << QVector<Step>{{0, 0, kFrame, 0, 0},
                         {1, 20000, 20000, 0, 0},
                         {0, kFrame - 60 * kSecond, kFrame, kFrame, 60 * kSecond},
                         {1, 40000, 20000, 20000, 0},
                         {1, 60000 - 60 * kSecond, 20000, kFrame, 60 * kSecond}}
        << QList<qint64>{-60 * kSecond, -60 * kSecond};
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
