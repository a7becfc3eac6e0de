// Live video from a real RTSP camera to viewers that stop reading: one that
// then leaves leaves nothing of itself on the server, over HTTPS too, where
// the front end's relay stands between, and one that stays is cut once its
// stream has ended.

#include "core/StreamLog.h"
#include "video/StreamManager.h"
#include "web/PeerStand.h"
#include "web/StalledRelays.h"
#include "web/StallingClient.h"
#include "web/TlsConn.h"
#include "web/TlsServer.h"
#include "web/WebFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QSslSocket>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

using RawHttp::waitUntil;

namespace {

constexpr int kViewers = 8;
constexpr int kStreamWaitMs = 120000;
// On a busy machine, past the bound that frees what a viewer left.
constexpr int kMarginMs = 30000;
// What makes the relay stop reading a viewer's stream within seconds: the
// viewer's small buffers (StallingClient) and a small queue of the relay.
constexpr qint64 kRelayQueueBytes = 65536;
constexpr int kRelayDrainMs = 2000;
// What may wait for a viewer, wherever it waits, before its stream ends as
// too slow.
constexpr qint64 kSocketQueueBytes = 262144;
// The same above all that a relay holds once it has stopped reading (its
// queue for the viewer and its read buffer), so that the relays stop first.
constexpr qint64 kPastStalledRelayBytes = 1 << 20;
// A floor below a few seconds of the camera's video, and a bound above them
// (4 s of 2 Mb/s with a measure's and a pump's slack) that is far below a
// socket's cap.
constexpr qint64 kThinFloorBytes = 65536;
constexpr qint64 kFewSecondsBytes = 2 << 20;
// A budget for all clients that stalled viewers of the camera (2 Mb/s) pass
// within a second or two, and what they may add to it between two turns of
// the server's housekeeping on a busy machine.
constexpr qint64 kBudgetBytes = 2 << 20;
constexpr qint64 kTurnGrowthBytes = 1 << 20;

const char *const kStateNames[] = {"",           "ESTABLISHED", "SYN-SENT",  "SYN-RECV",
                                   "FIN-WAIT-1", "FIN-WAIT-2",  "TIME-WAIT", "CLOSE",
                                   "CLOSE-WAIT", "LAST-ACK",    "LISTEN",    "CLOSING"};
constexpr int kFinWait2 = 5;
constexpr int kCloseWait = 8;

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// The inodes of this process's sockets.
QSet<QByteArray> ownSockets()
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo &fd : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::System)) {
        const QString target = fd.symLinkTarget().section(QLatin1Char('/'), -1);
        if (target.startsWith(QLatin1String("socket:[")))
            inodes.insert(target.mid(8).chopped(1).toLatin1());
    }
    return inodes;
}

// This process's TCP connections with either end on one of the ports, by
// state.
QMap<int, int> connectionStates(const QSet<quint16> &ports)
{
    const QSet<QByteArray> own = ownSockets();
    QMap<int, int> states;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the column names
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10 || !own.contains(fields.at(9)))
                continue;
            const quint16 local = quint16(fields.at(1).split(':').value(1).toUInt(nullptr, 16));
            const quint16 remote = quint16(fields.at(2).split(':').value(1).toUInt(nullptr, 16));
            if (ports.contains(local) || ports.contains(remote))
                ++states[fields.at(3).toInt(nullptr, 16)];
        }
    }
    return states;
}

QByteArray statesText(const QMap<int, int> &states)
{
    QByteArray text;
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        text += QByteArray(kStateNames[qBound(0, it.key(), 11)]) + ' ' +
                QByteArray::number(it.value()) + ' ';
    return text.isEmpty() ? QByteArray("none") : text;
}

QByteArray logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int vmRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toInt();
    }
    return 0;
}

} // namespace

class tst_WebStalledViewers : public QObject, private PeerStand {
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

    // Viewers over HTTPS that stop reading until their relays have stopped
    // reading too and the web server has ended their streams as too slow,
    // then go, half of them after a close notify: within the
    // drain bound no connection of theirs is left half-closed, the
    // process's descriptors are back to what they were, and the address's
    // count is free again: as many new connections as it allows are let in
    // and served, and not one more.
    void leavingViewersLeaveNothing()
    {
        WebLimits limits;
        limits.maxConnectionsPerAddress = kViewers;
        limits.relayQueueMaxBytes = kRelayQueueBytes;
        limits.relayDrainMs = kRelayDrainMs;
        limits.socketMaxBytes = kPastStalledRelayBytes;
        // Only the relay's own ending may free what the viewers left.
        limits.close.stallMs = 600000;
        limits.close.rateWindowMs = 600000;
        QVERIFY(startStand(limits, true));
        const TlsServer *tls = stand->server->findChild<TlsServer *>();
        QVERIFY(tls);
        const QByteArray request = liveRequest();
        QVERIFY(waitUntil([&] {
            return tls->findChildren<TlsConn *>().isEmpty() &&
                   StreamManager::instance()->aliveCount() == 0;
        }));
        const int descriptorsBefore = openDescriptors();
        const int rssBefore = vmRssKiB();

        std::vector<std::unique_ptr<StallingClient>> viewers;
        for (int i = 0; i < kViewers; ++i) {
            viewers.push_back(std::make_unique<StallingClient>(stand->port(), true));
            QVERIFY(viewers.back()->ready);
            QVERIFY(viewers.back()->send(request));
        }
        QVERIFY(
            waitUntil([] { return StreamManager::instance()->aliveCount() == 1; }, kStreamWaitMs));
        // The web server's sockets wait to send the end of their streams to
        // relays that no longer read.
        QVERIFY(waitUntil(
            [&] {
                return stalledRelays(*tls) == kViewers &&
                       StreamManager::instance()->aliveCount() == 0;
            },
            kStreamWaitMs));
        for (int i = 0; i < kViewers; ++i)
            viewers[i]->leave(i % 2 == 0);
        QElapsedTimer left;
        left.start();

        const QSet<quint16> ports{stand->port(), innerPort()};
        const auto halfClosed = [&] {
            const QMap<int, int> states = connectionStates(ports);
            return states.value(kCloseWait) + states.value(kFinWait2);
        };
        const bool freed =
            waitUntil([&] { return openDescriptors() <= descriptorsBefore && halfClosed() == 0; },
                      kRelayDrainMs + kMarginMs);
        qInfo("%s %lld ms after the viewers left: connections %s, descriptors %d (before %d), "
              "VmRSS %d KiB (before %d)",
              freed ? "freed" : "not freed", left.elapsed(),
              statesText(connectionStates(ports)).constData(), openDescriptors(), descriptorsBefore,
              vmRssKiB(), rssBefore);
        QVERIFY(freed);

        // The address's count: every connection it allows is let in, the
        // next is cut before TLS, and those let in are served.
        std::vector<std::unique_ptr<QSslSocket>> fresh;
        for (int i = 0; i <= kViewers; ++i) {
            fresh.push_back(std::make_unique<QSslSocket>());
            fresh.back()->setPeerVerifyMode(QSslSocket::VerifyNone);
            fresh.back()->connectToHostEncrypted(QStringLiteral("127.0.0.1"), stand->port());
            if (i < kViewers)
                QVERIFY2(waitUntil([&] { return fresh.back()->isEncrypted(); }),
                         qPrintable(QStringLiteral("connection %1 was not let in").arg(i + 1)));
        }
        QVERIFY(
            waitUntil([&] { return fresh.back()->state() == QAbstractSocket::UnconnectedState; }));
        QVERIFY(!fresh.back()->isEncrypted());
        fresh.pop_back();
        for (const auto &socket : fresh)
            socket->write(
                RawHttp::request("GET", "/api/state", QByteArray(), "Cookie: " + cookie + "\r\n"));
        for (const auto &socket : fresh) {
            QByteArray raw;
            QVERIFY(waitUntil([&] {
                raw += socket->readAll();
                return socket->state() == QAbstractSocket::UnconnectedState;
            }));
            raw += socket->readAll();
            QCOMPARE(RawHttp::parse(raw, true).status, 200);
        }
    }

    // A viewer that stays connected and never reads: once its stream has
    // ended as too slow, what is left for it stops going out, and the
    // connection is cut within the close's bounds (over HTTPS, the relay's,
    // from the web server's close on); the viewer sees the end, and nothing
    // of it is left on the server.
    void stayingViewerIsCut_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }
    void stayingViewerIsCut()
    {
        QFETCH(bool, https);
        WebLimits limits;
        limits.socketMaxBytes = kSocketQueueBytes;
        limits.relayQueueMaxBytes = kRelayQueueBytes;
        limits.close.stallMs = 1000;
        QVERIFY(startStand(limits, https));
        const QByteArray request = liveRequest();
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));

        StallingClient viewer(stand->port(), https);
        QVERIFY(viewer.ready);
        QVERIFY(viewer.send(request));
        QVERIFY(
            waitUntil([] { return StreamManager::instance()->aliveCount() == 1; }, kStreamWaitMs));
        // The only viewer of its camera: the decoder goes as its stream ends.
        QVERIFY(
            waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }, kStreamWaitMs));
        QElapsedTimer ended;
        ended.start();
        // Over HTTPS the relay's close bound runs from the web server's close.
        const bool cut = waitUntil([&] { return viewer.ended(); }, limits.close.stallMs + kMarginMs);
        qInfo("the staying viewer %s %lld ms after its stream ended",
              cut ? "was cut" : "was not cut", ended.elapsed());
        QVERIFY(cut);
        QVERIFY(waitUntil([&] { return stand->server->findChildren<QTcpSocket *>().isEmpty(); }));
    }

    // A viewer that stops reading: its stream ends as too slow once what
    // waits for it holds a few seconds of the camera's video (2 Mb/s), not
    // at the far larger cap of a socket's queue.
    void stalledStreamHoldsAFewSecondsOfVideo()
    {
        WebLimits limits;
        limits.streamBacklogMinBytes = kThinFloorBytes;
        QVERIFY(startStand(limits, false));
        const QByteArray request = liveRequest();
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        StallingClient viewer(stand->port(), false);
        QVERIFY(viewer.ready);
        QVERIFY(viewer.send(request));
        QVERIFY(
            waitUntil([] { return StreamManager::instance()->aliveCount() == 1; }, kStreamWaitMs));
        qint64 most = 0;
        QVERIFY(waitUntil(
            [&] {
                most = qMax(most, heldForViewers());
                return StreamManager::instance()->aliveCount() == 0;
            },
            kStreamWaitMs));
        qInfo("the most queued for the viewer before its stream ended: %lld bytes", most);
        QVERIFY(most <= kFewSecondsBytes);
    }

    // Viewers that stop reading, many more than the budget for all clients
    // holds: what the server holds for them together (its sockets' queues,
    // behind HTTPS its relays' too) stays within the budget and one
    // housekeeping turn's growth, as the budget cuts them, and the log says
    // so.
    void stalledViewersShareOneBudget_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("HTTP") << false;
        QTest::newRow("HTTPS") << true;
    }
    void stalledViewersShareOneBudget()
    {
        QFETCH(bool, https);
        WebLimits limits;
        limits.clientsMaxBytes = kBudgetBytes;
        QVERIFY(startStand(limits, https));
        const QByteArray request = liveRequest();
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        const int logBefore = logText().size();

        std::vector<std::unique_ptr<StallingClient>> viewers;
        for (int i = 0; i < kViewers; ++i) {
            viewers.push_back(std::make_unique<StallingClient>(stand->port(), https));
            QVERIFY(viewers.back()->ready);
            QVERIFY(viewers.back()->send(request));
        }
        qint64 most = 0;
        const bool cut = waitUntil(
            [&] {
                most = qMax(most, heldForViewers());
                return std::count_if(viewers.begin(), viewers.end(),
                                     [](const auto &viewer) { return viewer->ended(); }) >=
                       kViewers / 2;
            },
            kStreamWaitMs);
        qInfo("%s; the most held for the viewers: %lld bytes (budget %lld)",
              cut ? "half the viewers were cut" : "the viewers were not cut", most, kBudgetBytes);
        QVERIFY(cut);
        QVERIFY(most <= kBudgetBytes + kTurnGrowthBytes);
        QVERIFY(logText().mid(logBefore).contains("очереди клиентов заняли"));
    }

private:
    // What the server's sockets and, behind HTTPS, its relays hold now.
    qint64 heldForViewers() const
    {
        qint64 held = 0;
        const auto *inner =
            stand->server->findChild<QTcpServer *>(QString(), Qt::FindDirectChildrenOnly);
        for (const QTcpSocket *socket : inner->findChildren<QTcpSocket *>())
            held += socket->bytesToWrite();
        if (const TlsServer *tls = stand->server->findChild<TlsServer *>()) {
            for (const TlsConn *relay : tls->findChildren<TlsConn *>())
                held += relay->held();
        }
        return held;
    }

    // The live stream of a camera on the RTSP peer, as the only camera.
    QByteArray liveRequest()
    {
        const QByteArray cam = stand->addCamera(rtsp.url(QStringLiteral("/h264"))).toLatin1();
        return RawHttp::request("GET", "/api/live?cam=" + cam, QByteArray(),
                                "Cookie: " + cookie + "\r\n");
    }

    quint16 innerPort() const
    {
        const auto *inner =
            stand->server->findChild<QTcpServer *>(QString(), Qt::FindDirectChildrenOnly);
        return inner ? inner->serverPort() : 0;
    }
};

QTEST_GUILESS_MAIN(tst_WebStalledViewers)
#include "tst_WebStalledViewers.moc"
