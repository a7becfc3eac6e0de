#include "video/ConnectGate.h"
#include "video/StreamDecoder.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <thread>
#include <vector>

namespace {

// How soon a stop ends a wait at the gate or a blocked opening: generous for
// a busy machine, short of the opening's own 15 s time-out.
constexpr int kLeaveMs = 5000;

// Threads that each wait at the gate for one key and hold their place until
// told to leave.
class Openers
{
public:
    void start(const QByteArray &key, int count)
    {
        for (int i = 0; i < count; ++i) {
            auto entered = std::make_shared<std::atomic<bool>>(false);
            auto result = std::make_shared<std::atomic<int>>(-1);
            states.push_back({entered, result});
            threads.emplace_back([this, key, entered, result] {
                const bool took = ConnectGate::instance().enter(key, stop);
                *result = took ? 1 : 0;
                *entered = took;
                while (took && !leave)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (took)
                    ConnectGate::instance().leave(key);
            });
        }
    }
    int entered() const
    {
        int n = 0;
        for (const auto &state : states)
            n += *state.first ? 1 : 0;
        return n;
    }
    int refused() const
    {
        int n = 0;
        for (const auto &state : states)
            n += *state.second == 0 ? 1 : 0;
        return n;
    }
    void finish()
    {
        leave = true;
        for (std::thread &t : threads)
            t.join();
        threads.clear();
    }
    ~Openers()
    {
        stop = true;
        if (!threads.empty())
            finish();
    }

    std::atomic<bool> stop{false};
    std::atomic<bool> leave{false};

private:
    std::vector<std::pair<std::shared_ptr<std::atomic<bool>>, std::shared_ptr<std::atomic<int>>>> states;
    std::vector<std::thread> threads;
};

// A device that accepts TCP connections and never answers: every RTSP open
// against it blocks until its time-out, holding its place at the gate.
class SilentServer : public QTcpServer
{
public:
    int connections = 0;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++connections;
    }
};

} // namespace

// The process-wide connection gate: 16 openings per host and port, 48 in
// all, waiters that give up on stop, and decoders that really hold no more
// connection attempts than that against one device.
class TestConnectGate : public QObject
{
    Q_OBJECT
private slots:
    void keyFor_data();
    void keyFor();
    void seventeenthOnOneHostWaits();
    void fortyNinthInAllWaits();
    void stopWhileWaitingLeavesWithoutPlace();
    void placeIsGivenBackOnce();
    void twentyDecodersOnOneDevice();
};

void TestConnectGate::keyFor_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("rtsp default port") << "rtsp://admin:pw@127.0.0.1/cam" << QByteArray("127.0.0.1:554");
    QTest::newRow("rtsp own port") << "rtsp://127.0.0.2:8554/live" << QByteArray("127.0.0.2:8554");
    QTest::newRow("http without port") << "http://127.0.0.3/video.cgi" << QByteArray("127.0.0.3:554");
    QTest::newRow("pseudo-address") << "trassir://u:p@127.0.0.4:8080/live/1?stream=main"
                                    << QByteArray("127.0.0.4:8080");
    QTest::newRow("everfocus") << "everfocus://u:p@127.0.0.5:37777/live/2" << QByteArray("127.0.0.5:37777");
    QTest::newRow("ipv6") << "rtsp://[::1]:554/a" << QByteArray("::1:554");
}

void TestConnectGate::keyFor()
{
    QFETCH(QString, url);
    QFETCH(QByteArray, key);
    QCOMPARE(ConnectGate::keyFor(url), key);
}

void TestConnectGate::seventeenthOnOneHostWaits()
{
    const QByteArray key("127.0.1.1:554");
    Openers openers;
    openers.start(key, ConnectGate::kPerHostLimit + 1);
    QTRY_COMPARE(openers.entered(), ConnectGate::kPerHostLimit);
    QThread::msleep(3 * ConnectGate::kRecheckMs);
    QCOMPARE(openers.entered(), ConnectGate::kPerHostLimit);
    QCOMPARE(ConnectGate::instance().opening(key), ConnectGate::kPerHostLimit);

    // Another device is not held up by this one.
    const QByteArray other("127.0.1.2:554");
    QVERIFY(ConnectGate::instance().enter(other, openers.stop));
    ConnectGate::instance().leave(other);

    openers.finish();
    QCOMPARE(openers.entered(), ConnectGate::kPerHostLimit + 1); // the waiter got in once one left
    QCOMPARE(ConnectGate::instance().opening(key), 0);
    QCOMPARE(ConnectGate::instance().opening(), 0);
}

void TestConnectGate::fortyNinthInAllWaits()
{
    Openers openers;
    openers.start("127.0.2.1:554", 16);
    openers.start("127.0.2.2:554", 16);
    openers.start("127.0.2.3:554", 16);
    QTRY_COMPARE(openers.entered(), ConnectGate::kTotalLimit);
    QCOMPARE(ConnectGate::instance().opening(), ConnectGate::kTotalLimit);

    Openers late;
    late.start("127.0.2.4:554", 1);
    QThread::msleep(3 * ConnectGate::kRecheckMs);
    QCOMPARE(late.entered(), 0);
    openers.finish();
    QTRY_COMPARE(late.entered(), 1);
    late.finish();
    QCOMPARE(ConnectGate::instance().opening(), 0);
}

void TestConnectGate::stopWhileWaitingLeavesWithoutPlace()
{
    const QByteArray key("127.0.3.1:554");
    Openers holders;
    holders.start(key, ConnectGate::kPerHostLimit);
    QTRY_COMPARE(holders.entered(), ConnectGate::kPerHostLimit);

    Openers waiter;
    waiter.start(key, 1);
    QThread::msleep(ConnectGate::kRecheckMs);
    waiter.stop = true;
    // The holders keep their places: leaving is the stop's doing. Soon, not
    // within a set number of rechecks, which a busy machine may stretch.
    QTRY_COMPARE_WITH_TIMEOUT(waiter.refused(), 1, kLeaveMs);
    waiter.finish();
    QCOMPARE(ConnectGate::instance().opening(key), ConnectGate::kPerHostLimit);
    holders.finish();
    QCOMPARE(ConnectGate::instance().opening(key), 0);
}

void TestConnectGate::placeIsGivenBackOnce()
{
    const QByteArray key("127.0.4.1:554");
    std::atomic<bool> stop{false};
    {
        ConnectGate::Place place(key, stop);
        QVERIFY(place.taken());
        QCOMPARE(ConnectGate::instance().opening(key), 1);
        place.release();
        place.release();
        QCOMPARE(ConnectGate::instance().opening(key), 0);
        QCOMPARE(ConnectGate::instance().opening(), 0);
    }
    QCOMPARE(ConnectGate::instance().opening(), 0);
    stop = true;
    ConnectGate::Place refused(key, stop);
    QVERIFY(!refused.taken());
}

void TestConnectGate::twentyDecodersOnOneDevice()
{
    SilentServer device;
    QVERIFY(device.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const QString url = QStringLiteral("rtsp://127.0.0.1:%1/live").arg(device.serverPort());
    const QByteArray key = ConnectGate::keyFor(url);

    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    StreamDecoder::Options options;
    options.url = url;
    for (int i = 0; i < 20; ++i)
        decoders.push_back(std::make_unique<StreamDecoder>(options));

    QTRY_COMPARE(device.connections, ConnectGate::kPerHostLimit);
    QCOMPARE(ConnectGate::instance().opening(key), ConnectGate::kPerHostLimit);
    // The rest keep waiting while the device stays silent.
    QTest::qWait(5 * ConnectGate::kRecheckMs);
    QCOMPARE(device.connections, ConnectGate::kPerHostLimit);
    for (const auto &decoder : decoders)
        QCOMPARE(decoder->statusText(), QStringLiteral("Ожидание очереди подключения…"));

    // Stopping ends blocked openings and waiters alike, and frees every place.
    for (const auto &decoder : decoders)
        decoder->stopFlag = true;
    QElapsedTimer timer;
    timer.start();
    decoders.clear();
    QVERIFY(timer.elapsed() < kLeaveMs);
    QCOMPARE(ConnectGate::instance().opening(key), 0);
    QCOMPARE(ConnectGate::instance().opening(), 0);
}

QTEST_GUILESS_MAIN(TestConnectGate)
#include "tst_ConnectGate.moc"
