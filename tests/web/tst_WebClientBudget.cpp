// The budget for all clients with real streams from the RTSP test peer,
// over HTTP and HTTPS: what a stream holds on its way to the socket counts,
// and when the budget is spent the viewers that stall go, not one that
// reads all it is sent in bursts however much waits for it at a moment.

#include "core/StreamLog.h"
#include "video/StreamManager.h"
#include "web/MuxStream.h"
#include "web/PeerStand.h"
#include "web/StallingClient.h"
#include "web/WebFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using RawHttp::waitUntil;

namespace {

constexpr int kStreamWaitMs = 120000;
// A pump that never comes, as from a GUI thread too busy to take what the
// muxers make: every byte of the streams stays in them.
constexpr int kNoPumpMs = 3600000;
constexpr int kStalledViewers = 8;
// Far below what the stalled viewers of the thin camera (2 Mb/s) pile up
// within seconds; and what they may add to it between two turns of the
// server's housekeeping on a busy machine: a second of their video each,
// twice over as each muxer's output doubles its buffer when it grows.
constexpr qint64 kSmallBudgetBytes = 2 << 20;
constexpr qint64 kTurnGrowthBytes = 4 << 20;

// The viewer that keeps up reads all that waits for about half a second
// every two seconds: up to two seconds of the rich camera's video (8 Mb/s)
// wait for it at a time, far within its own too-slow bound (four seconds
// of it), and more than a stalled viewer of the thin camera holds when its
// stream ends as too slow (a megabyte). The budget holds the reader alone
// many times over, and the stalled viewers together many times less.
constexpr int kBurstEveryMs = 2000;
constexpr int kBurstMs = 500;
constexpr qint64 kReadAll = qint64(1) << 40;
constexpr int kWarmUpBursts = 3;
constexpr qint64 kReaderBudgetBytes = 6 << 20;
constexpr int kThinViewers = 12;
// Bursts after the stalled viewers have gone that the reader must still be
// served in.
constexpr int kBurstsAfter = 2;

const QString kThinName = QStringLiteral("Тонкая");
const QString kRichName = QStringLiteral("Насыщенная");

QByteArray logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList budgetLines(const QByteArray &log)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(log).split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("очереди клиентов заняли")))
            lines.append(line);
    }
    return lines;
}

// A browser that reads in bursts: at every kBurstEveryMs it takes all that
// waits, and what comes, for kBurstMs, letting the server send on between
// its reads.
class BurstReader {
public:
    BurstReader(quint16 port, bool https) : client(port, https) { sinceBurst.start(); }

    StallingClient client;
    int bursts = 0;

    // Called while the test waits: reads when a burst is due.
    void serve()
    {
        if (sinceBurst.elapsed() < kBurstEveryMs)
            return;
        QElapsedTimer burst;
        burst.start();
        while (burst.elapsed() < kBurstMs && !client.ended()) {
            client.read(kReadAll);
            QCoreApplication::processEvents();
        }
        ++bursts;
        sinceBurst.restart();
    }

private:
    QElapsedTimer sinceBurst;
};

} // namespace

class tst_WebClientBudget : public QObject, private PeerStand {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString why = startSuite();
        StreamLog::init(false);
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void cleanup() { endStand(); }

    // Viewers whose streams' bytes all stay in the muxers (the pump never
    // takes them): what the muxers hold counts, so the budget cuts them and
    // what they hold together stays within it and a turn's growth; the log
    // names the user, the stream and the camera, the reason, and what each
    // held in KB.
    void streamHoldingsCount_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }
    void streamHoldingsCount()
    {
        QFETCH(bool, https);
        WebLimits limits;
        limits.muxPumpMs = kNoPumpMs;
        limits.clientsMaxBytes = kSmallBudgetBytes;
        QVERIFY(startStand(limits, https));
        const QByteArray request = liveRequest(rtsp.url(QStringLiteral("/h264")), kThinName);
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        const int logBefore = logText().size();

        std::vector<std::unique_ptr<StallingClient>> viewers;
        for (int i = 0; i < kStalledViewers; ++i) {
            viewers.push_back(std::make_unique<StallingClient>(stand->port(), https));
            QVERIFY(viewers.back()->ready);
            QVERIFY(viewers.back()->send(request));
        }
        qint64 most = 0;
        const bool cut = waitUntil(
            [&] {
                most = qMax(most, heldByStreams());
                return std::all_of(viewers.begin(), viewers.end(),
                                   [](const auto &viewer) { return viewer->ended(); });
            },
            kStreamWaitMs);
        const QStringList lines = budgetLines(logText().mid(logBefore));
        qInfo("%s; the most the streams held: %lld bytes (budget %lld); %lld budget lines",
              cut ? "every viewer was cut" : "not every viewer was cut", most, kSmallBudgetBytes,
              qint64(lines.size()));
        QVERIFY(cut);
        QVERIFY(most <= kSmallBudgetBytes + kTurnGrowthBytes);
        QVERIFY(!lines.isEmpty());
        const QRegularExpression inKb(QStringLiteral(" с очередью \\d+ КБ: "));
        QVERIFY2(lines.filter(inKb).size() > 0, qPrintable(lines.join(QLatin1Char('\n'))));
        const QRegularExpression named(
            QStringLiteral("прервано соединение 127\\.0\\.0\\.1 \\(%1, видео «%2»\\) с очередью "
                           "[0-9,]+ [КМ]Б: (ничего не принимает|отстаёт от своего потока)")
                .arg(user, kThinName));
        for (const QString &line : lines)
            QVERIFY2(line.contains(named), qPrintable(line));
    }

    // A viewer of a rich camera that reads all it is sent in bursts, and
    // stalled viewers of a thin camera that together hold more than the
    // budget, each less than waits for the reader before its bursts: the
    // stalled ones go, the reader keeps its stream and is served on after
    // they have gone, and no line of the budget's names it.
    void keepingUpViewerOutlastsStalledOnes_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }
    void keepingUpViewerOutlastsStalledOnes()
    {
        QFETCH(bool, https);
        WebLimits limits;
        limits.clientsMaxBytes = kReaderBudgetBytes;
        QVERIFY(startStand(limits, https));
        const QByteArray richRequest =
            liveRequest(rtsp.url(QStringLiteral("/h264rich")), kRichName);
        const QByteArray thinRequest = liveRequest(rtsp.url(QStringLiteral("/h264")), kThinName);
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        const int logBefore = logText().size();

        BurstReader reader(stand->port(), https);
        QVERIFY(reader.client.ready);
        QVERIFY(reader.client.send(richRequest));
        QVERIFY(waitUntil(
            [&] {
                reader.serve();
                return reader.bursts >= kWarmUpBursts || reader.client.ended();
            },
            kStreamWaitMs));
        QVERIFY(!reader.client.ended());
        QVERIFY(reader.client.received > 0);

        std::vector<std::unique_ptr<StallingClient>> stalled;
        for (int i = 0; i < kThinViewers; ++i) {
            stalled.push_back(std::make_unique<StallingClient>(stand->port(), https));
            QVERIFY(stalled.back()->ready);
            QVERIFY(stalled.back()->send(thinRequest));
        }
        const bool stalledGone = waitUntil(
            [&] {
                reader.serve();
                return reader.client.ended() ||
                       std::all_of(stalled.begin(), stalled.end(),
                                   [](const auto &viewer) { return viewer->ended(); });
            },
            kStreamWaitMs);
        const qint64 receivedThen = reader.client.received;
        const int burstsThen = reader.bursts;
        QVERIFY(waitUntil(
            [&] {
                reader.serve();
                return reader.bursts >= burstsThen + kBurstsAfter || reader.client.ended();
            },
            kStreamWaitMs));
        const QStringList lines = budgetLines(logText().mid(logBefore));
        qInfo("the stalled viewers %s; the reader %s after %d bursts, %lld bytes; %lld budget "
              "lines",
              stalledGone ? "went" : "stayed", reader.client.ended() ? "was cut" : "kept up",
              reader.bursts, reader.client.received, qint64(lines.size()));
        QVERIFY2(lines.filter(kRichName).isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!reader.client.ended());
        QVERIFY(stalledGone);
        QVERIFY(reader.client.received > receivedThen);
        QVERIFY(!lines.filter(kThinName).isEmpty());
    }

private:
    // What the streams on the web server's sockets hold beyond the sockets.
    qint64 heldByStreams() const
    {
        qint64 held = 0;
        for (const MuxStream *stream : stand->server->findChildren<MuxStream *>())
            held += stream->held();
        return held;
    }

    QByteArray liveRequest(const QString &url, const QString &name)
    {
        const QByteArray cam = stand->addCamera(url, name).toLatin1();
        return RawHttp::request("GET", "/api/live?cam=" + cam, QByteArray(),
                                "Cookie: " + cookie + "\r\n");
    }
};

QTEST_GUILESS_MAIN(tst_WebClientBudget)
#include "tst_WebClientBudget.moc"
