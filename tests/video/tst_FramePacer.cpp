// The frame-rate cap over a source whose frames come out of the decoder with
// jitter, in bursts or bunched behind decode stalls, as a camera's do: a cap
// at or above the source's rate keeps every frame, a lower one keeps the rate
// it names, and a pause in the stream is not followed by a catch-up burst.

#include "video/FramePacer.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr qint64 kUsPerSecond = 1000000;
constexpr qint64 kUsPerMs = 1000;
constexpr qint64 kRunUs = 60 * kUsPerSecond;
constexpr qint64 kGapAtUs = 5 * kUsPerSecond;
constexpr unsigned kSeed = 20240611;
constexpr double kRateTolerance = 0.5;
// Bursts: two frames this far apart, every two periods of the source.
constexpr qint64 kBurstSpacingUs = kUsPerMs;
// Decode stalls: this share of frames comes out late by a time in the range;
// the frames due meanwhile follow right behind, as a decoder catching up
// gives them.
constexpr double kStallShare = 0.05;
constexpr int kStallMinMs = 40;
constexpr int kStallMaxMs = 120;
constexpr qint64 kCatchUpSpacingUs = kUsPerMs;

enum Pattern { Even, Pairs, Stalls };

// Arrival times of a source at fps over kRunUs in the given pattern, moved by
// up to jitterMs either way (fixed seed); from kGapAtUs on, nothing comes for
// gapMs.
std::vector<qint64> arrivals(double fps, int pattern, int jitterMs, int gapMs)
{
    std::mt19937 random(kSeed);
    std::uniform_int_distribution<qint64> jitter(-jitterMs * kUsPerMs, jitterMs * kUsPerMs);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    std::uniform_int_distribution<qint64> stall(kStallMinMs * kUsPerMs, kStallMaxMs * kUsPerMs);
    const double periodUs = kUsPerSecond / fps;
    const qint64 gapUs = gapMs * kUsPerMs;
    std::vector<qint64> times;
    qint64 decoderFreeUs = 0;
    for (int i = 0;; ++i) {
        qint64 at = qint64(i * periodUs);
        if (at >= kRunUs)
            break;
        if (gapUs > 0 && at >= kGapAtUs && at < kGapAtUs + gapUs)
            continue;
        if (pattern == Pairs && i % 2 == 1)
            at = times.back() + kBurstSpacingUs;
        if (pattern == Stalls) {
            at = std::max(at, decoderFreeUs);
            if (share(random) < kStallShare)
                at += stall(random);
            decoderFreeUs = at + kCatchUpSpacingUs;
        }
        times.push_back(at + jitter(random));
    }
    return times;
}

// The most kept frames in any second-long window.
int busiestSecond(std::vector<qint64> kept)
{
    std::sort(kept.begin(), kept.end());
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
    QTest::addColumn<int>("pattern");
    QTest::addColumn<int>("jitterMs");
    QTest::addColumn<int>("gapMs");
    QTest::newRow("25 under 25, steady") << 25.0 << 25.0 << int(Even) << 0 << 0;
    QTest::newRow("25 under 25, jitter 8 ms") << 25.0 << 25.0 << int(Even) << 8 << 0;
    QTest::newRow("25 under 30, jitter 8 ms") << 25.0 << 30.0 << int(Even) << 8 << 0;
    QTest::newRow("25 under 25, jitter 25 ms") << 25.0 << 25.0 << int(Even) << 25 << 0;
    QTest::newRow("25 under 30, jitter 25 ms") << 25.0 << 30.0 << int(Even) << 25 << 0;
    QTest::newRow("25 under 25, in pairs") << 25.0 << 25.0 << int(Pairs) << 0 << 0;
    QTest::newRow("25 under 30, in pairs") << 25.0 << 30.0 << int(Pairs) << 0 << 0;
    QTest::newRow("25 under 50, in pairs") << 25.0 << 50.0 << int(Pairs) << 0 << 0;
    QTest::newRow("20 under 20, decode stalls") << 20.0 << 20.0 << int(Stalls) << 0 << 0;
    QTest::newRow("20 under 25, decode stalls") << 20.0 << 25.0 << int(Stalls) << 0 << 0;
    QTest::newRow("25 under 25, decode stalls") << 25.0 << 25.0 << int(Stalls) << 0 << 0;
    QTest::newRow("25 under 20, steady") << 25.0 << 20.0 << int(Even) << 0 << 0;
    QTest::newRow("25 under 20, jitter 8 ms") << 25.0 << 20.0 << int(Even) << 8 << 0;
    QTest::newRow("25 under 12.5, jitter 8 ms") << 25.0 << 12.5 << int(Even) << 8 << 0;
    QTest::newRow("25 under 10, jitter 8 ms") << 25.0 << 10.0 << int(Even) << 8 << 0;
    QTest::newRow("30 under 25, jitter 8 ms") << 30.0 << 25.0 << int(Even) << 8 << 0;
    QTest::newRow("25 under 12.5, in pairs") << 25.0 << 12.5 << int(Pairs) << 0 << 0;
    QTest::newRow("25 under 20, decode stalls") << 25.0 << 20.0 << int(Stalls) << 0 << 0;
    QTest::newRow("25 under 25, a 2 s gap") << 25.0 << 25.0 << int(Even) << 8 << 2000;
    QTest::newRow("25 under 20, a 2 s gap") << 25.0 << 20.0 << int(Even) << 8 << 2000;
    QTest::newRow("25 under 12.5, a 2 s gap") << 25.0 << 12.5 << int(Even) << 8 << 2000;
}

void TestFramePacer::capKeepsItsRate()
{
    QFETCH(double, sourceFps);
    QFETCH(double, capFps);
    QFETCH(int, pattern);
    QFETCH(int, jitterMs);
    QFETCH(int, gapMs);
    const std::vector<qint64> times = arrivals(sourceFps, pattern, jitterMs, gapMs);
    const qint64 periodUs = qint64(kUsPerSecond / capFps);
    FramePacer pacer;
    std::vector<qint64> kept;
    for (const qint64 at : times) {
        if (pacer.keep(at, periodUs))
            kept.push_back(at);
    }
    if (capFps >= sourceFps) {
        QVERIFY2(
            kept.size() == times.size(),
            qPrintable(QStringLiteral("%1 of %2 frames kept").arg(kept.size()).arg(times.size())));
        return;
    }
    const double seconds = double(kRunUs - gapMs * kUsPerMs) / kUsPerSecond;
    const double rate = kept.size() / seconds;
    QVERIFY2(qAbs(rate - capFps) <= kRateTolerance,
             qPrintable(QStringLiteral("%1 frames a second kept").arg(rate)));
    // A second's worth of slots, those the tolerance lets come early, and
    // the one at the window's start: more would be a catch-up burst.
    const qint64 mostInASecond = (kUsPerSecond + FramePacer::toleranceUs(periodUs)) / periodUs + 1;
    const int busiest = busiestSecond(kept);
    QVERIFY2(busiest <= mostInASecond,
             qPrintable(QStringLiteral("%1 frames kept in one second").arg(busiest)));
}

// A cap taken away lets every frame through, however close they come.
void TestFramePacer::noCapKeepsEverything()
{
    FramePacer pacer;
    const qint64 periodUs = kUsPerSecond / 20;
    qint64 at = 0;
    while (pacer.keep(at, periodUs))
        at += kUsPerMs;
    for (at += kUsPerMs; at < 10 * periodUs; at += kUsPerMs)
        QVERIFY(pacer.keep(at, 0));
}

QTEST_APPLESS_MAIN(TestFramePacer)
#include "tst_FramePacer.moc"
