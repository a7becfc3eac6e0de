// The bounded byte queue: the limit holds the writer back, reading frees it,
// quit and stop release every waiter, the end is reported after draining.
#include "protocols/ByteRing.h"

#include <QtTest>

#include <future>

extern "C" {
#include <libavutil/error.h>
}

namespace {

constexpr size_t kLimit = 100;
// A blocked call must notice the change within its wait step (100 ms); this
// is only the bound past which the test calls it a hang.
constexpr auto kNotice = std::chrono::seconds(2);
constexpr auto kStillBlocked = std::chrono::milliseconds(300);

} // namespace

class TestByteRing : public QObject {
    Q_OBJECT
private slots:
    void limitHoldsWriterUntilRead();
    void quitOrStopFailsBlockedWrite_data();
    void quitOrStopFailsBlockedWrite();
    void readDrainsBeforeEnd();
    void waitReady();
};

void TestByteRing::limitHoldsWriterUntilRead()
{
    ByteRing ring(kLimit);
    const std::vector<uint8_t> block(60, 7);
    QCOMPARE(ring.write(block.data(), 60, nullptr), 60);
    QCOMPARE(ring.write(block.data(), 60, nullptr), 60); // 60 held: room for one more write
    QCOMPARE(ring.size(), size_t(120));
    auto blocked =
        std::async(std::launch::async, [&] { return ring.write(block.data(), 60, nullptr); });
    QVERIFY(blocked.wait_for(kStillBlocked) == std::future_status::timeout);
    uint8_t out[30];
    QCOMPARE(ring.read(out, 30, nullptr), 30); // 90 held: the writer goes on
    QVERIFY(blocked.wait_for(kNotice) == std::future_status::ready);
    QCOMPARE(blocked.get(), 60);
    QCOMPARE(ring.size(), size_t(150));
}

void TestByteRing::quitOrStopFailsBlockedWrite_data()
{
    QTest::addColumn<bool>("byQuit");
    QTest::newRow("quit") << true;
    QTest::newRow("caller's stop") << false;
}

void TestByteRing::quitOrStopFailsBlockedWrite()
{
    QFETCH(bool, byQuit);
    ByteRing ring(kLimit);
    std::atomic<bool> stop{false};
    const std::vector<uint8_t> block(kLimit + 1, 1);
    QCOMPARE(ring.write(block.data(), int(block.size()), &stop), int(block.size()));
    auto blocked =
        std::async(std::launch::async, [&] { return ring.write(block.data(), 1, &stop); });
    QVERIFY(blocked.wait_for(kStillBlocked) == std::future_status::timeout);
    if (byQuit)
        ring.quit();
    else
        stop = true;
    QVERIFY(blocked.wait_for(kNotice) == std::future_status::ready);
    QCOMPARE(blocked.get(), AVERROR_EXIT);
    QCOMPARE(ring.size(), block.size());
}

void TestByteRing::readDrainsBeforeEnd()
{
    ByteRing ring(kLimit);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    QCOMPARE(ring.write(bytes, 5, nullptr), 5);
    ring.markEnded();
    uint8_t out[3] = {};
    QCOMPARE(ring.read(out, 3, nullptr), 3);
    QCOMPARE(int(out[2]), 3);
    QCOMPARE(ring.read(out, 3, nullptr), 2);
    QCOMPARE(int(out[1]), 5);
    QCOMPARE(ring.read(out, 3, nullptr), AVERROR_EOF);

    ByteRing empty(kLimit);
    std::atomic<bool> stop{false};
    auto waiting = std::async(std::launch::async, [&] { return empty.read(out, 3, &stop); });
    QVERIFY(waiting.wait_for(kStillBlocked) == std::future_status::timeout);
    stop = true;
    QVERIFY(waiting.wait_for(kNotice) == std::future_status::ready);
    QCOMPARE(waiting.get(), AVERROR_EOF);
}

void TestByteRing::waitReady()
{
    ByteRing ring(kLimit);
    std::atomic<bool> stop{false};
    QVERIFY(!ring.waitReady(0, &stop));
    QVERIFY(!ring.waitReady(200, &stop)); // time up, not ready
    auto waiting = std::async(std::launch::async, [&] { return ring.waitReady(10000, &stop); });
    ring.markReady();
    QVERIFY(waiting.wait_for(kNotice) == std::future_status::ready);
    QVERIFY(waiting.get());
    QVERIFY(ring.waitReady(0, &stop));

    ByteRing ended(kLimit);
    auto ending = std::async(std::launch::async, [&] { return ended.waitReady(10000, &stop); });
    ended.markEnded();
    QVERIFY(ending.wait_for(kNotice) == std::future_status::ready);
    QVERIFY(!ending.get());
}

QTEST_GUILESS_MAIN(TestByteRing)
#include "tst_ByteRing.moc"
