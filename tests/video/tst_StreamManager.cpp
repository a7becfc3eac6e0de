#include "common/ProgramEnd.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"

#include <QElapsedTimer>
#include <QtTest>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

// Nothing listens there: decoders fail to connect and retry quietly, which is
// all these tests need of them.
const QString kCamA = QStringLiteral("rtsp://127.0.0.1:9/cam-a");
const QString kCamB = QStringLiteral("rtsp://127.0.0.1:9/cam-b");
const char kFileRealtimeVar[] = "VISTORA_FILE_REALTIME";

constexpr int kDrainMs = 15000;
// Bound past which a call that should return at once counts as blocking.
constexpr int kPromptMs = 1000;

// Parks released decoders on their destroying thread until opened, so a test
// can look at the world while an old decoder is still winding down.
struct WindDownGate {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    int parked = 0;
    bool stopSetBeforeDestroy = true;
};
WindDownGate g_gate;

void parkUntilOpen(StreamDecoder &decoder)
{
    std::unique_lock<std::mutex> lock(g_gate.m);
    g_gate.stopSetBeforeDestroy = g_gate.stopSetBeforeDestroy && decoder.stopFlag.load();
    ++g_gate.parked;
    g_gate.cv.notify_all();
    g_gate.cv.wait(lock, [] { return g_gate.open; });
}

void setGate(bool open)
{
    std::lock_guard<std::mutex> lock(g_gate.m);
    g_gate.open = open;
    g_gate.cv.notify_all();
}

bool waitParked(int count)
{
    std::unique_lock<std::mutex> lock(g_gate.m);
    return g_gate.cv.wait_for(lock, std::chrono::milliseconds(kDrainMs),
                              [count] { return g_gate.parked >= count; });
}

// Drops a hold the way the GUI thread does, and tells whether that returned
// promptly. A release that waits for the wind-down would hang on a parked
// decoder, so the gate is opened then to let the test go on and fail.
bool releasePromptly(std::shared_ptr<StreamDecoder> &hold)
{
    auto released = std::async(std::launch::async, [&hold] { hold.reset(); });
    if (released.wait_for(std::chrono::milliseconds(kPromptMs)) == std::future_status::ready)
        return true;
    setGate(true);
    return false;
}

} // namespace

class TestStreamManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void sharedPerUrlAndTransport();
    void viewerCounting();
    void existingDecoderKeepsItsOptions();
    void hardwareSwitchAppliesToNewDecoders();
    void fileRealtime_data();
    void fileRealtime();
    void releaseThenAcquireGivesFreshDecoder();
    void shutdownIsBounded();
    void shutdownWithNothingLeftReturnsAtOnce();
    void releasedDecodersEndBeforeTheApplication();

private:
    StreamManager *manager_ = nullptr;
};

void TestStreamManager::initTestCase()
{
    manager_ = StreamManager::instance();
    QVERIFY(manager_);
    QCOMPARE(StreamManager::instance(), manager_);
    QVERIFY(manager_->hwEnabled.load());
}

// Every test releases what it took; wait for the destroying threads so the
// next one starts from an empty registry.
void TestStreamManager::cleanup()
{
    setGate(true);
    StreamManager::setDestroyHookForTest(nullptr);
    manager_->hwEnabled = true;
    qunsetenv(kFileRealtimeVar);
    manager_->shutdown(kDrainMs);
    QCOMPARE(manager_->aliveCount(), 0);
}

void TestStreamManager::sharedPerUrlAndTransport()
{
    auto tile1 = manager_->acquire(kCamA, true, false, true, false);
    auto tile2 = manager_->acquire(kCamA, true, false, true, false);
    QVERIFY(tile1 && tile2);
    QCOMPARE(tile1.get(), tile2.get());
    QCOMPARE(manager_->aliveCount(), 1);

    auto udp = manager_->acquire(kCamA, false, false, true, false);
    QVERIFY(udp.get() != tile1.get());
    QVERIFY(tile1->tcp);
    QVERIFY(!udp->tcp);

    auto other = manager_->acquire(kCamB, true, false, true, false);
    QVERIFY(other.get() != tile1.get());
    QCOMPARE(other->url, kCamB);
    QCOMPARE(manager_->aliveCount(), 3);

    // Dropping one holder of a shared decoder leaves it to the other.
    StreamDecoder *shared = tile1.get();
    tile1.reset();
    QCOMPARE(manager_->acquire(kCamA, true, false, false, false).get(), shared);
    QVERIFY(!tile2->stopFlag.load());
}

void TestStreamManager::viewerCounting()
{
    auto first = manager_->acquire(kCamA, true, false, true, false);
    StreamDecoder *decoder = first.get();
    QCOMPARE(decoder->viewers.load(), 1);

    auto second = manager_->acquire(kCamA, true, false, true, false);
    QCOMPARE(decoder->viewers.load(), 2);

    // A web stream or a recording holds without viewing.
    auto recorder = manager_->acquire(kCamA, true, false, false, false);
    QCOMPARE(decoder->viewers.load(), 2);

    // Copies share one hold: they do not count again, and the count drops
    // only when the last copy goes.
    auto copy = first;
    QCOMPARE(decoder->viewers.load(), 2);
    first.reset();
    QCOMPARE(decoder->viewers.load(), 2);
    copy.reset();
    QCOMPARE(decoder->viewers.load(), 1);

    // Released on another thread, as browsers' holds are.
    std::thread([held = std::move(second)]() mutable { held.reset(); }).join();
    QCOMPARE(decoder->viewers.load(), 0);

    recorder.reset();
    QCOMPARE(decoder->viewers.load(), 0);
}

void TestStreamManager::existingDecoderKeepsItsOptions()
{
    auto sub = manager_->acquire(kCamA, true, true, true, false);
    QVERIFY(sub->sub);
    QVERIFY(!sub->playback);

    auto later = manager_->acquire(kCamA, true, false, true, true);
    QCOMPARE(later.get(), sub.get());
    QVERIFY(later->sub);
    QVERIFY(!later->playback);
}

void TestStreamManager::hardwareSwitchAppliesToNewDecoders()
{
    auto before = manager_->acquire(kCamA, true, false, true, false);
    QVERIFY(before->hw);

    manager_->hwEnabled = false;
    auto after = manager_->acquire(kCamB, true, false, true, false);
    QVERIFY(!after->hw);
    // An existing decoder is not touched; the streams are restarted for that.
    QCOMPARE(manager_->acquire(kCamA, true, false, true, false).get(), before.get());
    QVERIFY(before->hw);
}

void TestStreamManager::fileRealtime_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("envSet");
    QTest::addColumn<bool>("askedPlayback");
    QTest::addColumn<bool>("playback");

    const QString file = QDir::temp().filePath(QStringLiteral("no-such-clip.mp4"));
    QTest::newRow("file, variable set") << file << true << false << true;
    QTest::newRow("file, variable unset") << file << false << false << false;
    QTest::newRow("rtsp, variable set") << kCamA << true << false << false;
    QTest::newRow("archive, variable unset") << kCamA << false << true << true;
}

void TestStreamManager::fileRealtime()
{
    QFETCH(QString, url);
    QFETCH(bool, envSet);
    QFETCH(bool, askedPlayback);
    QFETCH(bool, playback);

    if (envSet)
        qputenv(kFileRealtimeVar, ""); // being set is what counts, not the value
    auto decoder = manager_->acquire(url, true, false, true, askedPlayback);
    QCOMPARE(decoder->playback, playback);
}

// The grid's reconnect drops a stream and asks for it again at once: it must
// get a new decoder, not the one that is already stopping, and the release
// must not wait for the old one to wind down.
void TestStreamManager::releaseThenAcquireGivesFreshDecoder()
{
    setGate(false);
    g_gate.parked = 0;
    g_gate.stopSetBeforeDestroy = true;
    StreamManager::setDestroyHookForTest(&parkUntilOpen);

    auto old = manager_->acquire(kCamA, true, false, true, false);
    StreamDecoder *oldDecoder = old.get(); // stays valid while parked
    QVERIFY(!oldDecoder->stopFlag.load());

    QVERIFY2(releasePromptly(old), "releasing the last hold waited for the wind-down");
    QVERIFY(oldDecoder->stopFlag.load()); // stopped at once, on the releasing thread
    QVERIFY(waitParked(1));

    auto fresh = manager_->acquire(kCamA, true, false, true, false);
    QVERIFY(fresh.get() != oldDecoder);
    QVERIFY(!fresh->stopFlag.load());
    QCOMPARE(fresh->viewers.load(), 1);
    QCOMPARE(manager_->aliveCount(), 2);

    // And the fresh one is shared as usual.
    QCOMPARE(manager_->acquire(kCamA, true, false, false, false).get(), fresh.get());

    setGate(true);
    QVERIFY(QTest::qWaitFor([&] { return manager_->aliveCount() == 1; }, kDrainMs));
    QVERIFY(g_gate.stopSetBeforeDestroy);
}

void TestStreamManager::shutdownIsBounded()
{
    setGate(false);
    g_gate.parked = 0;
    StreamManager::setDestroyHookForTest(&parkUntilOpen);
    auto a = manager_->acquire(kCamA, true, false, true, false);
    auto b = manager_->acquire(kCamB, false, false, true, false);
    QVERIFY(releasePromptly(a));
    QVERIFY(releasePromptly(b));
    QVERIFY(waitParked(2));

    constexpr int kWaitMs = 200;
    QElapsedTimer timer;
    timer.start();
    manager_->shutdown(kWaitMs);
    QVERIFY(timer.elapsed() >= kWaitMs);
    QVERIFY2(timer.elapsed() < kWaitMs + kPromptMs, "shutdown overran its time-out");
    QCOMPARE(manager_->aliveCount(), 2);

    // Once the decoders can finish, shutdown returns as soon as they have.
    setGate(true);
    timer.restart();
    manager_->shutdown(kDrainMs);
    QCOMPARE(manager_->aliveCount(), 0);
    QVERIFY(timer.elapsed() < kDrainMs);
}

void TestStreamManager::shutdownWithNothingLeftReturnsAtOnce()
{
    QCOMPARE(manager_->aliveCount(), 0);
    QElapsedTimer timer;
    timer.start();
    manager_->shutdown(kDrainMs);
    QVERIFY(timer.elapsed() < kPromptMs);
}

// The viewer's windows let their decoders go just before the program ends;
// one still winding down then wrote the log and used the framework while the
// process's static objects went, and the program crashed at its end.
void TestStreamManager::releasedDecodersEndBeforeTheApplication()
{
    constexpr int kRuns = 5;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (int run = 0; run < kRuns; ++run) {
        const ProgramEnd::Outcome end = ProgramEnd::run(
            QStringLiteral("decoder_released_at_exit"), dir.path() + QStringLiteral("/run%1").arg(run));
        QVERIFY2(end.failure.isEmpty(), qPrintable(end.failure));
        QVERIFY2(end.log.endsWith(QStringLiteral(" декодер завершён\n")), qPrintable(end.log.right(200)));
        QVERIFY(!end.log.contains(QStringLiteral("камера-пароль")));
    }
}

QTEST_GUILESS_MAIN(TestStreamManager)
#include "tst_StreamManager.moc"
