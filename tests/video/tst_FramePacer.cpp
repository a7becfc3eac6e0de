// The frame-rate cap over a source whose frames come out of the decoder with
// jitter, as a camera's do: a cap at or above the source's rate keeps every
// frame, a lower one keeps the rate it names, and a pause in the stream is
// not followed by a burst.

#include "video/FramePacer.h"

#include <QtTest>

#include <random>
#include <vector>

namespace {

constexpr qint64 kUsPerSecond = 1000000;
constexpr qint64 kUsPerMs = 1000;
constexpr qint64 kRunUs = 10 * kUsPerSecond;
constexpr qint64 kGapAtUs = 5 * kUsPerSecond;
constexpr unsigned kSeed = 20240611;
constexpr double kRateTolerance = 0.5;
// Frames a cap may keep in any one second beyond its rate: the schedule lets
// a frame through up to half a period early and re-bases after one more than
// a period late.
constexpr int kWindowSlack = 3;

// Arrival times of a source at fps over kRunUs, each moved by up to
// jitterMs either way (fixed seed); from kGapAtUs on, nothing comes for gapMs.
std::vector<qint64> arrivals(double fps, int jitterMs, int gapMs)
{
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<qint64> jitter(-jitterMs * kUsPerMs, jitterMs * kUsPerMs);
    const double periodUs = kUsPerSecond / fps;
    const qint64 gapUs = gapMs * kUsPerMs;
    std::vector<qint64> times;
    for (int i = 0;; ++i) {
        qint64 at = qint64(i * periodUs);
        if (at >= kRunUs)
            break;
        if (gapUs > 0 && at >= kGapAtUs && at < kGapAtUs + gapUs)
            continue;
        times.push_back(at + jitter(random));
    }
    return times;
}

// The most kept frames in any second-long window.
int busiestSecond(const std::vector<qint64> &kept)
{
    int most = 0;
    size_t first = 0;
    for (size_t last = 0; last < kept.size(); ++last) {
        while (kept[last] - kept[first] >= kUsPerSecond)
            ++first;
        most = std::max(most, int(last - first + 1));
    }
    return most;
}

} // namespace

class TestFramePacer : public QObject {
    Q_OBJECT

private slots:
    void capKeepsItsRate_data();
    void capKeepsItsRate();
    void noCapKeepsEverything();
};

void TestFramePacer::capKeepsItsRate_data()
{
    QTest::addColumn<double>("sourceFps");
    QTest::addColumn<double>("capFps");
    QTest::addColumn<int>("jitterMs");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("25 under 25, steady") << 25.0 << 25.0 << 0 << 0;
    QTest::newRow("25 under 25, jitter 8 ms") << 25.0 << 25.0 << 8 << 0;
    QTest::newRow("25 under 30, jitter 8 ms") << 25.0 << 30.0 << 8 << 0;
    QTest::newRow("25 under 20, steady") << 25.0 << 20.0 << 0 << 0;
    QTest::newRow("25 under 20, jitter 8 ms") << 25.0 << 20.0 << 8 << 0;
    QTest::newRow("25 under 12.5, jitter 8 ms") << 25.0 << 12.5 << 8 << 0;
    QTest::newRow("25 under 10, jitter 8 ms") << 25.0 << 10.0 << 8 << 0;
    QTest::newRow("30 under 25, jitter 8 ms") << 30.0 << 25.0 << 8 << 0;
    QTest::newRow("25 under 25, a 2 s gap") << 25.0 << 25.0 << 8 << 2000;
    QTest::newRow("25 under 20, a 2 s gap") << 25.0 << 20.0 << 8 << 2000;
    QTest::newRow("25 under 12.5, a 2 s gap") << 25.0 << 12.5 << 8 << 2000;
}

void TestFramePacer::capKeepsItsRate()
{
    QFETCH(double, sourceFps);
    QFETCH(double, capFps);
    QFETCH(int, jitterMs);
    QFETCH(int, gapMs);
    const std::vector<qint64> times = arrivals(sourceFps, jitterMs, gapMs);
    const qint64 periodUs = qint64(kUsPerSecond / capFps);
    FramePacer pacer;
    std::vector<qint64> kept;
    for (const qint64 at : times) {
        if (pacer.keep(at, periodUs))
            kept.push_back(at);
    }
    if (capFps >= sourceFps) {
        QCOMPARE(kept.size(), times.size());
        return;
    }
    const double seconds = double(kRunUs - gapMs * kUsPerMs) / kUsPerSecond;
    const double rate = kept.size() / seconds;
    QVERIFY2(qAbs(rate - capFps) <= kRateTolerance,
             qPrintable(QStringLiteral("%1 frames a second kept").arg(rate)));
    const int busiest = busiestSecond(kept);
    QVERIFY2(busiest <= int(capFps) + kWindowSlack,
             qPrintable(QStringLiteral("%1 frames kept in one second").arg(busiest)));
}

// A cap taken away lets every frame through, however close they come.
void TestFramePacer::noCapKeepsEverything()
{
    FramePacer pacer;
    const qint64 periodUs = kUsPerSecond / 20;
    QVERIFY(pacer.keep(0, periodUs));
    QVERIFY(!pacer.keep(1000, periodUs));
    for (qint64 at = 2000; at < 10000; at += 1000)
        QVERIFY(pacer.keep(at, 0));
}

QTEST_APPLESS_MAIN(TestFramePacer)
#include "tst_FramePacer.moc"
