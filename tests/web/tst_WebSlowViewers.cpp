// Viewers and listeners slower than their live stream: each reads all the
// while, at a fixed pace well below the stream's rate, over receive buffers
// made small, so that what it does not take piles up on the server's side:
// in the system's send buffers and, over HTTPS, in the front end's relay as
// much as in the program's own queue. A video stream (about 256 KB/s) must
// end as too slow once a few seconds of its video wait for the viewer,
// wherever they wait, and its end must say so: over HTTP no last chunk
// (over HTTPS no close notify after it either), over WebSocket a close with
// code 1008 and the reason "too slow". What was queued still reaches the
// viewer: its end comes after it, not as a reset. Sound skips instead of
// falling behind.

#include "video/StreamManager.h"
#include "web/CloseDeadline.h"
#include "web/PeerStand.h"
#include "web/StallingClient.h"
#include "web/StreamReading.h"
#include "web/WebFixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using RawHttp::waitUntil;

namespace {

constexpr int kStreamWaitMs = 120000;
// Far past a too-slow end a few seconds behind: the wait for the end of a
// viewer left minutes behind, as one was once its stream's bound counted
// only the program's own queue.
constexpr int kEndWaitMs = 240000;
// Well below the camera's rate, and what StallingClient's receive buffer
// passes in a tick.
constexpr int kReadBytesPerS = 96 * 1024;
constexpr int kReadTickMs = 10;
constexpr int kFramesPerS = 25; // the RTSP peer's; one fragment a frame
// The stream's backlog: 2 s of the camera's video, over a floor below them,
// so that the video's own seconds make the bound; short, so that what the
// system alone holds for a connection on loopback (seconds of this video)
// passes it clearly.
constexpr qint64 kBacklogMs = 2000;
constexpr qint64 kThinFloorBytes = 65536;
// The backlog, with the slack of its rate measured over a window, of key
// frames larger than the rest and of a stream's end seen from here by its
// decoder's release.
constexpr int kMostBehindMs = kBacklogMs + 1500;

// A listener that takes an eighth of the sound, and how long it listens: long
// enough for the sound to pile up well past its backlog if it were queued.
constexpr int kSlowSoundBytesPerS = 4000;
constexpr int kListenMs = 20000;

// A viewer that reads its stream at a fixed pace over StallingClient's small
// buffers, all the while, and what it has read so far.
class PacedViewer {
public:
    PacedViewer(quint16 port, bool https, bool ws, const QByteArray &request,
                int bytesPerS = kReadBytesPerS)
        : client(port, https), reading(ws)
    {
        ready = client.ready && client.send(request);
        pace.setInterval(kReadTickMs);
        QObject::connect(&pace, &QTimer::timeout, [this, bytesPerS] {
            QByteArray bytes;
            client.read(bytesPerS * kReadTickMs / 1000, &bytes);
            reading.feed(bytes);
        });
        pace.start();
    }

    // The server's end has been read, of whatever kind.
    bool gone() const { return client.cleanEnd || client.cutEnd || client.reset; }

    StallingClient client;
    StreamReading reading;
    bool ready = false;

private:
    QTimer pace;
};

} // namespace

class tst_WebSlowViewers : public QObject, private PeerStand {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString why = startSuite();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
    }

    void cleanup() { endStand(); }

    void slowViewerEndsAFewSecondsBehind_data()
    {
        WebFixture::addTransportRows();
    }
    void slowViewerEndsAFewSecondsBehind()
    {
        QFETCH(bool, https);
        QFETCH(bool, ws);
        WebLimits limits;
        limits.streamBacklogMs = kBacklogMs;
        limits.streamBacklogMinBytes = kThinFloorBytes;
        QVERIFY(startStand(limits, https));
        const QByteArray cam = stand->addCamera(rtsp.url(QStringLiteral("/h264"))).toLatin1();
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        const QByteArray target = (ws ? "/api/ws/live?cam=" : "/api/live?cam=") + cam;
        PacedViewer viewer(
            stand->port(), https, ws,
            ws ? RawHttp::webSocketRequest(target, cookie)
               : RawHttp::request("GET", target, QByteArray(), "Cookie: " + cookie + "\r\n"));
        QVERIFY(viewer.ready);
        QVERIFY(waitUntil([&] { return viewer.reading.fragments > 0 || viewer.gone(); },
                          kStreamWaitMs));
        QCOMPARE(viewer.reading.status(), ws ? 101 : 200);
        QElapsedTimer took;
        took.start();

        // The only viewer of its camera: the decoder goes as its stream ends.
        const bool streamEnded =
            waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }, kEndWaitMs);
        const qint64 endedAfterMs = took.elapsed();
        const int framesAtTheEnd = viewer.reading.fragments;
        QVERIFY2(streamEnded, "the stream did not end as too slow");
        QVERIFY(waitUntil([&] { return viewer.gone(); }, kEndWaitMs));
        // Every fragment it gets after its stream's end waited for it then.
        const int framesBehind = viewer.reading.fragments - framesAtTheEnd;
        qInfo("the stream ended after %lld ms with %d frames (%.1f s) waiting for the viewer, "
              "which had %lld bytes; it got %d frames in all and the end %lld ms later (close %d "
              "\"%s\", last chunk %d, clean end %d, without close notify %d, reset %d)",
              endedAfterMs, framesBehind, double(framesBehind) / kFramesPerS,
              viewer.client.received, viewer.reading.fragments, took.elapsed() - endedAfterMs,
              viewer.reading.closeCode, viewer.reading.closeReason.constData(),
              int(viewer.reading.lastChunk), int(viewer.client.cleanEnd), int(viewer.client.cutEnd),
              int(viewer.client.reset));
        QVERIFY(framesBehind <= kMostBehindMs * kFramesPerS / 1000);
        QVERIFY(!viewer.client.reset);
        if (ws) {
            QCOMPARE(viewer.reading.closeCode, 1008);
            QCOMPARE(viewer.reading.closeReason, QByteArray("too slow"));
            QVERIFY(viewer.client.cleanEnd);
        } else {
            QVERIFY(!viewer.reading.lastChunk);
            QVERIFY(https ? viewer.client.cutEnd : viewer.client.cleanEnd);
        }
    }

    // A listener slower than its sound (16 kHz mono, 32 KB/s): the sound is
    // skipped, not queued, so that what waits for the listener (the
    // server's queue and what the system holds that the listener has not
    // acknowledged, read here from the socket itself) stays within the
    // sound's backlog and one chunk, which never exceeds the ring.
    void slowListenerSkipsSound()
    {
        WebLimits limits;
        QVERIFY(startStand(limits, false));
        const QByteArray cam = stand->addCamera(rtsp.url(QStringLiteral("/h264aac"))).toLatin1();
        PacedViewer listener(stand->port(), false, true,
                             RawHttp::webSocketRequest("/api/ws/audio?cam=" + cam, cookie),
                             kSlowSoundBytesPerS);
        QVERIFY(listener.ready);
        QVERIFY(waitUntil([&] { return !listener.reading.media.isEmpty() || listener.gone(); },
                          kStreamWaitMs));
        QCOMPARE(listener.reading.texts, QStringList{QStringLiteral("{\"rate\":16000}")});
        qint64 most = 0;
        QElapsedTimer listened;
        listened.start();
        waitUntil(
            [&] {
                for (const QTcpSocket *socket : stand->server->findChildren<QTcpSocket *>())
                    most = qMax(most, socket->bytesToWrite() + CloseDeadline::unacknowledged(
                                                                   socket->socketDescriptor()));
                return listener.gone();
            },
            kListenMs);
        qInfo("the most waiting for the listener in %lld ms: %lld bytes (backlog %lld)",
              listened.elapsed(), most, limits.audioBacklogBytes);
        QVERIFY(!listener.gone());
        QVERIFY(most <= limits.audioBacklogBytes + limits.audioRingBytes);
    }
};

QTEST_GUILESS_MAIN(tst_WebSlowViewers)
#include "tst_WebSlowViewers.moc"
