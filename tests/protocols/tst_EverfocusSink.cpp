#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/EverfocusSink.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <future>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

// The sink with a producer driven by the test itself.
class TestSink : public Everfocus::Sink {
public:
    ~TestSink() override = default;
    bool start(const QString &, std::atomic<bool> *stopFlag, QString *) override
    {
        stop = stopFlag;
        return true;
    }
    using Sink::setTimeOrigin;
};

// Everything queued now, without waiting for more.
QByteArray drain(TestSink &sink)
{
    sink.end();
    QByteArray all;
    uint8_t chunk[4096];
    int n = 0;
    while ((n = sink.read(chunk, sizeof chunk, nullptr)) > 0)
        all.append(reinterpret_cast<const char *>(chunk), n);
    return all;
}

struct Probe {
    QString error;
    int width = 0;
    int height = 0;
    QVector<qint64> pts;
    QVector<bool> keys;
};

// ffprobe's view of a NUT stream.
Probe ffprobe(const QByteArray &nut, const QString &dir)
{
    Probe probe;
    const QString path = dir + QStringLiteral("/out.nut");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(nut) != nut.size()) {
        probe.error = QStringLiteral("cannot write");
        return probe;
    }
    file.close();
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {"-v", "error", "-of", "json", "-show_streams", "-show_packets", path});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        probe.error = QString::fromLocal8Bit(process.readAllStandardError());
        return probe;
    }
    const QJsonObject root = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    // The size the stream header declares, not the decoder's idea of it.
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) >= 0) {
        probe.width = format->streams[0]->codecpar->width;
        probe.height = format->streams[0]->codecpar->height;
        avformat_close_input(&format);
    }
    for (const QJsonValue &p : root.value("packets").toArray()) {
        probe.pts << qRound64(p.toObject().value("pts_time").toString().toDouble() * 1000);
        probe.keys << p.toObject().value("flags").toString().startsWith('K');
    }
    // Its complaints about the missing trailer (no index to seek) are no fault.
    return probe;
}

} // namespace

class TestEverfocusSink : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void timestamps_data();
    void timestamps();
    void statedSizeKept();
    void readDrainsThenEnds();
    void readHonoursStop();
    void waitHeader();
    void firstErrorWins();
    void queueBoundDropsWholeFrames();

private:
    QVector<QPair<QByteArray, bool>> clip_;
    QTemporaryDir dir_;
};

void TestEverfocusSink::initTestCase()
{
    av_log_set_level(AV_LOG_FATAL); // a NUT stream without trailer has no index: no fault here
    FakeEverfocusRecorder recorder;
    QString why;
    QVERIFY2(recorder.prepareClip(&why), qPrintable(why));
    clip_ = recorder.clip();
    QVERIFY(clip_.size() >= 30);
    QVERIFY(clip_.at(0).second && !clip_.at(1).second);
    QVERIFY(dir_.isValid());
}

void TestEverfocusSink::timestamps_data()
{
    QTest::addColumn<QVector<qint64>>("times");   // recorder ms of clip frames 1, 2, ...
    QTest::addColumn<qint64>("origin");           // -1: the first key frame's time
    QTest::addColumn<QVector<qint64>>("expected"); // NUT pts in ms

    QTest::newRow("steady 40 ms") << QVector<qint64>{1000, 1040, 1080} << qint64(-1)
                                  << QVector<qint64>{0, 40, 80};
    QTest::newRow("same time: +1 ms") << QVector<qint64>{1000, 1000, 1000, 1050} << qint64(-1)
                                      << QVector<qint64>{0, 1, 2, 50};
    QTest::newRow("going back: +1 ms") << QVector<qint64>{5000, 4000, 5100} << qint64(-1)
                                       << QVector<qint64>{0, 1, 100};
    QTest::newRow("before the origin: 0") << QVector<qint64>{900, 1000, 1100} << qint64(1000)
                                          << QVector<qint64>{0, 1, 100};
    QTest::newRow("after the origin") << QVector<qint64>{1500, 1540} << qint64(1000)
                                      << QVector<qint64>{500, 540};
}

void TestEverfocusSink::timestamps()
{
    QFETCH(QVector<qint64>, times);
    QFETCH(qint64, origin);
    QFETCH(QVector<qint64>, expected);

    TestSink sink;
    if (origin >= 0)
        sink.setTimeOrigin(origin);
    // Dependent frames before the first key frame make no bytes.
    sink.push(clip_.at(3).first.constData(), clip_.at(3).first.size(), false, QSize(320, 240), 1);
    QVERIFY(!sink.waitHeader(0, nullptr));
    for (int i = 0; i < times.size(); ++i) {
        const auto &unit = clip_.at(i);
        sink.push(unit.first.constData(), unit.first.size(), unit.second, QSize(320, 240),
                  times.at(i));
    }
    const Probe probe = ffprobe(drain(sink), dir_.path());
    QVERIFY2(probe.error.isEmpty(), qPrintable(probe.error));
    QCOMPARE(probe.pts, expected);
    QVERIFY(probe.keys.value(0));
    QCOMPARE(probe.width, 320);
}

void TestEverfocusSink::statedSizeKept()
{
    TestSink sink;
    QCOMPARE(sink.frameSize(), QSize(-1, -1));
    const auto &key = clip_.at(0);
    sink.push(key.first.constData(), key.first.size(), true, QSize(0, 0), 0);
    QVERIFY(sink.waitHeader(0, nullptr));
    QCOMPARE(sink.frameSize(), QSize(0, 0));
    const Probe probe = ffprobe(drain(sink), dir_.path());
    QVERIFY2(probe.error.isEmpty(), qPrintable(probe.error));
    QCOMPARE(probe.width, 704);
    QCOMPARE(probe.height, 576);
    QCOMPARE(sink.codec(), QStringLiteral("nut"));
    QCOMPARE(sink.fps(), 13);
}

void TestEverfocusSink::readDrainsThenEnds()
{
    TestSink sink;
    uint8_t chunk[16];
    sink.end();
    QCOMPARE(sink.read(chunk, sizeof chunk, nullptr), AVERROR_EOF); // at once: nothing was queued

    TestSink withData;
    const auto &key = clip_.at(0);
    withData.push(key.first.constData(), key.first.size(), true, QSize(320, 240), 0);
    withData.end();
    int total = 0;
    int n = 0;
    while ((n = withData.read(chunk, sizeof chunk, nullptr)) > 0) {
        QVERIFY(n <= int(sizeof chunk));
        total += n;
    }
    QCOMPARE(n, AVERROR_EOF);
    QVERIFY(total > key.first.size());
}

void TestEverfocusSink::readHonoursStop()
{
    TestSink sink;
    std::atomic<bool> stop{false};
    uint8_t chunk[16];
    auto blocked = std::async(std::launch::async, [&] { return sink.read(chunk, 16, &stop); });
    QCOMPARE(blocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    stop = true;
    QCOMPARE(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QCOMPARE(blocked.get(), AVERROR_EOF);
}

void TestEverfocusSink::waitHeader()
{
    TestSink sink;
    QVERIFY(!sink.waitHeader(0, nullptr));
    QCOMPARE(sink.lastError(), QStringLiteral("EverFocus: нет видео"));

    // The producer's failure before the header ends the wait with its text.
    TestSink failing;
    auto waiting = std::async(std::launch::async, [&] { return failing.waitHeader(15000, nullptr); });
    failing.fail(QStringLiteral("EverFocus: регистратор закрыл поток"));
    QCOMPARE(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QVERIFY(!waiting.get());
    QCOMPARE(failing.lastError(), QStringLiteral("EverFocus: регистратор закрыл поток"));

    // A key frame from another thread ends the wait with true.
    TestSink fed;
    auto header = std::async(std::launch::async, [&] { return fed.waitHeader(15000, nullptr); });
    const auto &key = clip_.at(0);
    fed.push(key.first.constData(), key.first.size(), true, QSize(320, 240), 0);
    QCOMPARE(header.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    QVERIFY(header.get());
}

void TestEverfocusSink::firstErrorWins()
{
    TestSink sink;
    sink.fail(QStringLiteral("первая"));
    sink.fail(QStringLiteral("вторая"));
    QCOMPARE(sink.lastError(), QStringLiteral("первая"));
    QVERIFY(!sink.waitHeader(1000, nullptr));
    QCOMPARE(sink.lastError(), QStringLiteral("первая"));
}

void TestEverfocusSink::queueBoundDropsWholeFrames()
{
    TestSink sink;
    const QByteArray big = clip_.at(0).first + QByteArray(1024 * 1024, '\0');
    constexpr int kPushed = 40;
    for (int i = 0; i < kPushed; ++i) // returns at once: the producer never blocks
        sink.push(big.constData(), big.size(), true, QSize(320, 240), i * 40);
    const QByteArray nut = drain(sink);
    QVERIFY(nut.size() <= int(Everfocus::Sink::kQueueLimit) + 2 * big.size());
    const Probe probe = ffprobe(nut, dir_.path());
    QVERIFY2(probe.error.isEmpty(), qPrintable(probe.error));
    QVERIFY(probe.pts.size() >= 16 && probe.pts.size() < kPushed);
    for (int i = 1; i < probe.pts.size(); ++i)
        QVERIFY(probe.pts.at(i) > probe.pts.at(i - 1));
}

QTEST_GUILESS_MAIN(TestEverfocusSink)
#include "tst_EverfocusSink.moc"
