#include "video/StreamChoice.h"

#include <QtTest>

using namespace StreamChoice;

Q_DECLARE_METATYPE(StreamChoice::Force)

class TestStreamChoice : public QObject {
    Q_OBJECT

private slots:
    void wantedKind_data();
    void wantedKind();
    void chosenKind_data();
    void chosenKind();
    void storedForce();
    void subFallbackTimer_data();
    void subFallbackTimer();
    void frameRateCaps_data();
    void frameRateCaps();
    void repaintGaps_data();
    void repaintGaps();
    void overloadWindow();
    void overloadCountsOnlyNewEvents();
};

void TestStreamChoice::wantedKind_data()
{
    QTest::addColumn<Force>("force");
    QTest::addColumn<bool>("maximizedTile");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("overloaded");
    QTest::addColumn<bool>("main");

    // 300 px at 1.8 are 540 device pixels, 299 px only 538.
    QTest::newRow("300 px at 1.8 reaches 540")
        << Auto << false << 300 << 1.8 << 540 << false << true;
    QTest::newRow("299 px at 1.8 falls short")
        << Auto << false << 299 << 1.8 << 540 << false << false;
    QTest::newRow("540 px at 1.0") << Auto << false << 540 << 1.0 << 540 << false << true;
    QTest::newRow("539 px at 1.0") << Auto << false << 539 << 1.0 << 540 << false << false;
    QTest::newRow("270 px at 2.0") << Auto << false << 270 << 2.0 << 540 << false << true;
    QTest::newRow("truncated, not rounded") << Auto << false << 359 << 1.5 << 539 << false << false;
    QTest::newRow("threshold of the registry")
        << Auto << false << 600 << 1.0 << 720 << false << false;
    QTest::newRow("maximized tile, however small")
        << Auto << true << 10 << 1.0 << 540 << false << true;
    QTest::newRow("overload beats size") << Auto << false << 1000 << 1.0 << 540 << true << false;
    QTest::newRow("overload beats maximizing")
        << Auto << true << 1000 << 1.0 << 540 << true << false;
    QTest::newRow("forced main, small") << Main << false << 50 << 1.0 << 540 << false << true;
    QTest::newRow("forced main, overloaded") << Main << false << 50 << 1.0 << 540 << true << true;
    QTest::newRow("forced sub, maximized") << Sub << true << 1000 << 1.0 << 540 << false << false;
}

void TestStreamChoice::wantedKind()
{
    QFETCH(Force, force);
    QFETCH(bool, maximizedTile);
    QFETCH(int, height);
    QFETCH(double, ratio);
    QFETCH(int, threshold);
    QFETCH(bool, overloaded);
    QFETCH(bool, main);
    QCOMPARE(wantsMain(force, maximizedTile, height, ratio, threshold, overloaded), main);
}

void TestStreamChoice::chosenKind_data()
{
    QTest::addColumn<bool>("wantMain");
    QTest::addColumn<bool>("hasSub");
    QTest::addColumn<bool>("subFailed");
    QTest::addColumn<Force>("force");
    QTest::addColumn<bool>("main");

    QTest::newRow("wanted sub") << false << true << false << Auto << false;
    QTest::newRow("wanted main") << true << true << false << Auto << true;
    QTest::newRow("no sub stream: main whatever is wanted")
        << false << false << false << Auto << true;
    QTest::newRow("no sub stream, forced sub") << false << false << false << Sub << true;
    QTest::newRow("sub failed before") << false << true << true << Auto << true;
    QTest::newRow("sub failed, forced main") << true << true << true << Main << true;
    QTest::newRow("sub failed, forced sub stays sub") << false << true << true << Sub << false;
}

void TestStreamChoice::chosenKind()
{
    QFETCH(bool, wantMain);
    QFETCH(bool, hasSub);
    QFETCH(bool, subFailed);
    QFETCH(Force, force);
    QFETCH(bool, main);
    QCOMPARE(choosesMain(wantMain, hasSub, subFailed, force), main);
}

void TestStreamChoice::storedForce()
{
    QCOMPARE(forceFromInt(0), Auto);
    QCOMPARE(forceFromInt(1), Main);
    QCOMPARE(forceFromInt(2), Sub);
    QCOMPARE(forceFromInt(7), Auto);
    QCOMPARE(forceFromInt(-1), Auto);
}

void TestStreamChoice::subFallbackTimer_data()
{
    QTest::addColumn<qint64>("since");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<quint64>("frameSeq");
    QTest::addColumn<int>("failures");
    QTest::addColumn<bool>("giveUp");

    const qint64 t0 = 1700000000000;
    QTest::newRow("12 s exactly: still waiting") << t0 << t0 + 12000 << quint64(0) << 5 << false;
    QTest::newRow("past 12 s, two failures") << t0 << t0 + 12001 << quint64(0) << 2 << true;
    QTest::newRow("past 12 s, one failure") << t0 << t0 + 60000 << quint64(0) << 1 << false;
    QTest::newRow("past 12 s, a frame came") << t0 << t0 + 60000 << quint64(1) << 9 << false;
    QTest::newRow("nothing awaited") << qint64(0) << t0 << quint64(0) << 9 << false;
}

void TestStreamChoice::subFallbackTimer()
{
    QFETCH(qint64, since);
    QFETCH(qint64, now);
    QFETCH(quint64, frameSeq);
    QFETCH(int, failures);
    QFETCH(bool, giveUp);
    QCOMPARE(subWaitOver(since, now) && subStreamFailed(frameSeq, failures), giveUp);
}

void TestStreamChoice::frameRateCaps_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("capAllowed");
    QTest::addColumn<int>("fps");

    QTest::newRow("149") << 149 << true << 20;
    QTest::newRow("150") << 150 << true << 25;
    QTest::newRow("239") << 239 << true << 25;
    QTest::newRow("240") << 240 << true << 0;
    QTest::newRow("maximized or archive") << 100 << false << 0;
}

void TestStreamChoice::frameRateCaps()
{
    QFETCH(int, height);
    QFETCH(bool, capAllowed);
    QFETCH(int, fps);
    QCOMPARE(frameRateCap(height, capAllowed), fps);
}

void TestStreamChoice::repaintGaps_data()
{
    QTest::addColumn<int>("streams");
    QTest::addColumn<bool>("maximized");
    QTest::addColumn<int>("gap");

    QTest::newRow("49") << 49 << false << 40;
    QTest::newRow("48") << 48 << false << 30;
    QTest::newRow("25") << 25 << false << 30;
    QTest::newRow("24") << 24 << false << 25;
    QTest::newRow("13") << 13 << false << 25;
    QTest::newRow("12") << 12 << false << 0;
    QTest::newRow("maximized") << 100 << true << 0;
}

void TestStreamChoice::repaintGaps()
{
    QFETCH(int, streams);
    QFETCH(bool, maximized);
    QFETCH(int, gap);
    QCOMPARE(repaintGapMs(streams, maximized), gap);
}

void TestStreamChoice::overloadWindow()
{
    const qint64 t0 = 1700000000000;
    QVector<qint64> events;
    int counted = 0;

    // Two trims at t0, one more 100 s later: three within two minutes.
    countOverload(&events, &counted, 2, t0);
    QVERIFY(!overloaded(events));
    countOverload(&events, &counted, 3, t0 + 100000);
    QCOMPARE(events.size(), 3);
    QVERIFY(overloaded(events));

    // At t0 + 120000 the first two are exactly two minutes old and still count.
    countOverload(&events, &counted, 3, t0 + 120000);
    QCOMPARE(events.size(), 3);
    // One millisecond later they are gone.
    countOverload(&events, &counted, 3, t0 + 120001);
    QCOMPARE(events.size(), 1);
    QVERIFY(!overloaded(events));
}

void TestStreamChoice::overloadCountsOnlyNewEvents()
{
    const qint64 t0 = 1700000000000;
    QVector<qint64> events;
    int counted = 40; // a decoder that had trimmed before this tile counted it
    countOverload(&events, &counted, 40, t0);
    QVERIFY(events.isEmpty());
    countOverload(&events, &counted, 43, t0 + 1);
    QCOMPARE(counted, 43);
    QCOMPARE(events, (QVector<qint64>{t0 + 1, t0 + 1, t0 + 1}));
}

QTEST_APPLESS_MAIN(TestStreamChoice)
#include "tst_StreamChoice.moc"
