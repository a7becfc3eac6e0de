#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/EverfocusPlayback.h"
#include "protocols/FrameSource.h"

#include <QTemporaryDir>
#include <QtTest>

#include <future>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace {

constexpr int kWaitMs = 60000;
constexpr qint64 kFrom = 1710496800; // 2024-03-15 10:00:00 on the recorder's clock

struct Outcome {
    bool header = false;
    QString error;
    QVector<qint64> pts; // ms
};

// The NUT packets' times in ms.
QVector<qint64> packetTimes(const QByteArray &nut, const QString &dir)
{
    QVector<qint64> times;
    const QString path = dir + QStringLiteral("/archive.nut");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(nut) != nut.size())
        return times;
    file.close();
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return times;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        times << av_rescale_q(packet->pts, format->streams[packet->stream_index]->time_base,
                              AVRational{1, 1000});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return times;
}

// Plays url to its end on a worker thread while the test thread serves the fake.
Outcome play(const QString &url, const QString &dir)
{
    auto run = std::async(std::launch::async, [url] {
        std::unique_ptr<FrameSource> source = FrameSource::create(url);
        std::atomic<bool> stop{false};
        QString error;
        Outcome outcome;
        QByteArray nut;
        if (source->start(url, &stop, &error)) {
            outcome.header = source->waitHeader(15000, &stop);
            uint8_t chunk[65536];
            int n = 0;
            while (outcome.header && (n = source->read(chunk, sizeof chunk, &stop)) > 0)
                nut.append(reinterpret_cast<const char *>(chunk), n);
        }
        outcome.error = error.isEmpty() ? source->lastError() : error;
        return qMakePair(outcome, nut);
    });
    while (run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    auto result = run.get();
    result.first.pts = packetTimes(result.second, dir);
    return result.first;
}

} // namespace

class TestEverfocusPlayback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void plays_data();
    void plays();
    void destroyWhileWaitingEndsReader();

private:
    QTemporaryDir dir_;
};

void TestEverfocusPlayback::initTestCase()
{
    av_log_set_level(AV_LOG_FATAL);
    QVERIFY(dir_.isValid());
}

void TestEverfocusPlayback::plays_data()
{
    QTest::addColumn<qint64>("to");         // relative to kFrom
    QTest::addColumn<qint64>("recordedTo"); // the recording from kFrom - 10 s up to this
    QTest::addColumn<qint64>("answer");     // the recorder's first second; 0: as recorded
    QTest::addColumn<unsigned>("others");   // other channels in the stream
    QTest::addColumn<int>("frames");        // -1: no header
    QTest::addColumn<QString>("error");

    // 25 fps: seconds 0, 1 and 2 are 75 frames.
    QTest::newRow("up to 'to'") << qint64(2) << qint64(100) << qint64(0) << 0u << 75 << "";
    QTest::newRow("other channels dropped") << qint64(2) << qint64(100) << qint64(0) << 6u << 75
                                            << "";
    QTest::newRow("'to' not after 'from': a day, here up to the recording's end")
        << qint64(0) << qint64(3) << qint64(0) << 0u << 100 << "";
    QTest::newRow("first frame 5 s early plays")
        << qint64(2) << qint64(100) << qint64(-5) << 0u << 200 << "";
    QTest::newRow("first frame 6 s early: nothing recorded")
        << qint64(2) << qint64(100) << qint64(-6) << 0u << -1
        << "EverFocus: нет записи с этого момента";
    QTest::newRow("nothing follows") << qint64(2) << qint64(-20) << qint64(0) << 0u << -1
                                     << "EverFocus: нет записи с этого момента";
}

void TestEverfocusPlayback::plays()
{
    QFETCH(qint64, to);
    QFETCH(qint64, recordedTo);
    QFETCH(qint64, answer);
    QFETCH(unsigned, others);
    QFETCH(int, frames);
    QFETCH(QString, error);

    FakeEverfocusRecorder recorder;
    QString why;
    QVERIFY2(recorder.prepareClip(&why), qPrintable(why));
    QVERIFY(recorder.listen());
    recorder.recorded = {{kFrom - 10, kFrom + recordedTo}};
    if (answer != 0)
        recorder.answerAt.insert(kFrom, kFrom + answer);
    recorder.otherChannels = others;
    const QString url = QStringLiteral("everfocus://admin:pw@127.0.0.1:%1/archive/1?from=%2&to=%3")
                            .arg(recorder.port())
                            .arg(kFrom)
                            .arg(kFrom + to);
    const Outcome outcome = play(url, dir_.path());
    QCOMPARE(outcome.error, error);
    if (frames < 0) {
        QVERIFY(!outcome.header);
        return;
    }
    QVERIFY(outcome.header);
    QCOMPARE(outcome.pts.size(), frames);
    // Time 0 is 'from': frames at 'from' and before it start at 0, later
    // ones count the milliseconds from it.
    QCOMPARE(outcome.pts.first(), qint64(0));
    if (answer == 0)
        QCOMPARE(outcome.pts.at(25), qint64(1000));
    for (int i = 1; i < outcome.pts.size(); ++i)
        QVERIFY(outcome.pts.at(i) > outcome.pts.at(i - 1));
    const auto starts = recorder.http().requests(QStringLiteral("/Playback.cgi"));
    QCOMPARE(starts.last().item(QStringLiteral("start_time")), QString::number(kFrom));
    QCOMPARE(starts.last().item(QStringLiteral("camera")), QStringLiteral("1"));
}

void TestEverfocusPlayback::destroyWhileWaitingEndsReader()
{
    // A recorder that opens the stream and then sends nothing.
    FakeHttpServer http;
    QVERIFY(http.listen());
    http.streamed(QStringLiteral("/Playback.cgi"), [](const FakeHttpServer::Request &request) {
        FakeHttpServer::Streamed answer;
        if (request.item(QStringLiteral("cmd")) == QLatin1String("register_stream"))
            answer.body = "0123456789abcdef0123456789abcdef";
        else
            answer.chunks = [](qint64, bool *) { return QByteArray(); };
        return answer;
    });
    auto source = std::make_unique<Everfocus::Playback>();
    std::atomic<bool> stop{false};
    QString error;
    QVERIFY(source->start(QStringLiteral("everfocus://127.0.0.1:%1/archive/2?from=%2")
                              .arg(http.port())
                              .arg(kFrom),
                          &stop, &error));
    QTRY_COMPARE_WITH_TIMEOUT(http.requests(QStringLiteral("/Playback.cgi")).size(), 2, kWaitMs);
    // The destructor sets quit and joins; the read's 15 s deadline is not waited out.
    QElapsedTimer clock;
    clock.start();
    auto gone = std::async(std::launch::async, [&] { source.reset(); });
    while (gone.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QVERIFY2(clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
}

QTEST_GUILESS_MAIN(TestEverfocusPlayback)
#include "tst_EverfocusPlayback.moc"
