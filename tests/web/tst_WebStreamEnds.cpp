// Streams whose source ends: a recorded clip played out to its end ends its
// archive stream with the last chunk or the WebSocket's normal close, after
// every fragment, over HTTP and HTTPS, and lets go of the decoder and of its
// place among the session's streams; a camera that stops reconnecting ends
// its video and sound streams; a live camera that only drops keeps its
// viewer until it is back, and then ends the stream as a failed one, which
// no browser takes for the end of the camera's video.

#include "common/RecServerFixture.h"
#include "core/CameraInfo.h"
#include "fakes/RtspTestServer.h"
#include "video/InputHeaders.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "web/MuxStream.h"
#include "web/StreamReading.h"
#include "web/WebFixture.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSslSocket>
#include <QTest>

#include <memory>

using RawHttp::waitUntil;

namespace {

constexpr int kStreamWaitMs = 60000;
constexpr int kClipSeconds = 3;
constexpr int kClipFrames = kClipSeconds * 25; // MediaFixture's rate
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("pw");

// One stream as a browser reads it, over plain TCP or TLS (StreamReading),
// with when its media bytes and its end came, on the viewer's own clock.
class StreamViewer {
public:
    StreamViewer(quint16 port, bool https, bool ws, const QByteArray &target,
                 const QByteArray &cookie)
        : reading(ws)
    {
        clock.start();
        if (https) {
            auto *tls = new QSslSocket;
            tls->setPeerVerifyMode(QSslSocket::VerifyNone);
            socket.reset(tls);
            tls->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        } else {
            socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        QObject::connect(socket.get(), &QTcpSocket::readyRead, [this] { take(); });
        const QByteArray request =
            ws ? RawHttp::webSocketRequest(target, cookie)
               : RawHttp::request("GET", target, QByteArray(), "Cookie: " + cookie + "\r\n");
        // QSslSocket keeps what is written before its handshake until then.
        socket->write(request);
    }

    int status() const { return reading.status(); }
    bool ended() const { return reading.ended(); }
    bool closed() const { return socket->state() == QAbstractSocket::UnconnectedState; }
    qint64 elapsed() const { return clock.elapsed(); }

    StreamReading reading;
    qint64 firstMediaMs = -1; // the reads that brought the first and the last media bytes
    qint64 lastMediaMs = -1;
    qint64 endMs = -1; // the read that brought the end

private:
    void take()
    {
        const int before = reading.media.size();
        const bool endedBefore = reading.ended();
        reading.feed(socket->readAll());
        if (reading.media.size() > before) {
            lastMediaMs = clock.elapsed();
            if (before == 0)
                firstMediaMs = lastMediaMs;
        }
        if (!endedBefore && reading.ended())
            endMs = clock.elapsed();
    }

    std::unique_ptr<QTcpSocket> socket;
    QElapsedTimer clock;
};

bool noBackoff(StreamDecoder &decoder, int)
{
    return !decoder.stopFlag;
}

} // namespace

class tst_WebStreamEnds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        RecServerFixture::initApplication();
        rtsp.addMount(QStringLiteral("/drops"), QStringLiteral("/h264"));
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));
    }

    void init() { rec = std::make_unique<RecServerFixture>(); }
    void cleanup()
    {
        stand.reset();
        rec.reset();
        StreamDecoder::setBackoffWaitForTest(nullptr);
        InputHeaders::install(nullptr);
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
    }

    // The recording service's clip played to its end: every frame arrives,
    // then the end within a second or two; the decoder is let go, and the
    // session's only place is free for the next stream.
    void clipEnds_data()
    {
        WebFixture::addTransportRows();
    }
    void clipEnds()
    {
        QFETCH(bool, https);
        QFETCH(bool, ws);
        QVERIFY(serveClip());
        WebLimits limits;
        limits.maxStreamsPerSession = 1;
        QVERIFY(startStand(limits, https));
        // Its live address is never asked for here.
        const QString cam = stand->addCamera(QStringLiteral("rtsp://127.0.0.1:9/live"));
        const QByteArray target = QByteArray(ws ? "/api/ws/archive" : "/api/archive/play") +
                                  "?cam=" + cam.toLatin1() + "&src=server&from=2026-03-02T09:00:05";

        StreamViewer viewer(stand->port(), https, ws, target, cookie);
        QVERIFY(waitUntil([&] { return !viewer.reading.media.isEmpty() || viewer.closed(); },
                          kStreamWaitMs));
        QCOMPARE(viewer.status(), ws ? 101 : 200);
        QCOMPARE(StreamManager::instance()->aliveCount(), 1);
        const bool ended = waitUntil([&] { return viewer.ended(); }, kStreamWaitMs);
        const int fragments = viewer.reading.fragments;
        if (ended)
            qInfo("the end came %lld ms after the last media bytes, %lld ms after the first "
                  "(%d fragments of a %d s clip)",
                  viewer.endMs - viewer.lastMediaMs, viewer.endMs - viewer.firstMediaMs, fragments,
                  kClipSeconds);
        else
            qInfo("no end: idle for %lld ms after the last media bytes (%d fragments)",
                  viewer.elapsed() - viewer.lastMediaMs, fragments);
        QVERIFY(ended);
        // The end of a whole answer: the last chunk, or a normal close.
        if (ws)
            QCOMPARE(viewer.reading.closeCode, 1000);
        else
            QVERIFY(viewer.reading.lastChunk);
        QCOMPARE(viewer.reading.media.mid(4, 4), QByteArray("ftyp"));
        QCOMPARE(fragments, kClipFrames);
        if (ws) {
            QCOMPARE(viewer.reading.texts.size(), 1);
            QVERIFY2(viewer.reading.texts.first().startsWith(QStringLiteral("{\"codec\":\"avc1.")),
                     qPrintable(viewer.reading.texts.first()));
        }
        QVERIFY(waitUntil([&] { return viewer.closed(); }));
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        QVERIFY(waitUntil([&] { return stand->server->findChildren<MuxStream *>().isEmpty(); }));

        StreamViewer next(stand->port(), https, false,
                          "/api/archive/play?cam=" + cam.toLatin1() +
                              "&src=server&from=2026-03-02T09:00:05",
                          cookie);
        QVERIFY(waitUntil([&] { return !next.reading.head.isEmpty() || next.closed(); },
                          kStreamWaitMs));
        QCOMPARE(next.status(), 200);
    }

    // A live camera that drops: while the decoder waits to reconnect and
    // tries again, its viewer's stream stays open with no end; once the
    // camera is back the stream ends as a failed one does, for the browser
    // to open a new one: without the last chunk, or with a close of code
    // 1011 that names the reconnect, never as the end of the camera's video.
    void droppedCameraKeepsItsViewer_data()
    {
        QTest::addColumn<bool>("ws");
        QTest::newRow("HTTP") << false;
        QTest::newRow("WebSocket") << true;
    }
    void droppedCameraKeepsItsViewer()
    {
        QFETCH(bool, ws);
        QVERIFY(startStand(WebLimits(), false));
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/drops")));
        StreamViewer viewer(stand->port(), false, ws,
                            (ws ? "/api/ws/live?cam=" : "/api/live?cam=") + cam.toLatin1(), cookie);
        QVERIFY(waitUntil([&] { return viewer.reading.fragments > 0 || viewer.closed(); },
                          kStreamWaitMs));
        CameraInfo info;
        QVERIFY(stand->store.channel(cam, &info));
        std::shared_ptr<StreamDecoder> decoder =
            StreamManager::instance()->acquire(info.mainUrl, info.tcp, false, false, false);
        QCOMPARE(StreamManager::instance()->aliveCount(), 1); // the stream's own decoder

        rtsp.stop();
        // Two tries after the drop, each after a wait in state 2.
        QVERIFY(waitUntil([&] { return decoder->failures >= 2; }, kStreamWaitMs));
        QVERIFY(!viewer.ended());
        QVERIFY(!viewer.closed());
        QCOMPARE(stand->server->findChildren<MuxStream *>().size(), 1);

        QVERIFY(rtsp.restart());
        QVERIFY(waitUntil([&] { return viewer.closed(); }, kStreamWaitMs));
        QVERIFY(!viewer.reading.lastChunk);
        if (ws) {
            QCOMPARE(viewer.reading.closeCode, 1011);
            QCOMPARE(viewer.reading.closeReason, QByteArray("reconnect"));
        } else {
            QVERIFY(!viewer.ended());
        }
    }

    // A camera without video stops reconnecting after its tries: its video
    // stream ends with "no video" and its sound with "noaudio" at once,
    // without waiting out the give-up times (the stand's clock stands still).
    void stoppedSourceEnds_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("ws");
        QTest::addColumn<QString>("error");
        QTest::newRow("video over HTTP") << QByteArray("/api/live") << false << QString();
        QTest::newRow("video over WebSocket") << QByteArray("/api/ws/live") << true << "novideo";
        QTest::newRow("sound") << QByteArray("/api/ws/audio") << true << "noaudio";
    }
    void stoppedSourceEnds()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, ws);
        QFETCH(QString, error);
        StreamDecoder::setBackoffWaitForTest(&noBackoff);
        QVERIFY(startStand(WebLimits(), false));
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/audio")));
        StreamViewer viewer(stand->port(), false, ws, path + "?cam=" + cam.toLatin1(), cookie);
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 1; }));
        CameraInfo info;
        QVERIFY(stand->store.channel(cam, &info));
        std::shared_ptr<StreamDecoder> decoder =
            StreamManager::instance()->acquire(info.mainUrl, info.tcp, false, false, false);
        QVERIFY(waitUntil([&] { return decoder->state == 4; }, kStreamWaitMs));
        if (ws) {
            QVERIFY(waitUntil([&] { return viewer.ended(); }));
            QCOMPARE(viewer.reading.texts,
                     QStringList{QStringLiteral("{\"error\":\"%1\"}").arg(error)});
        } else {
            QVERIFY(waitUntil([&] { return viewer.closed(); }));
            QCOMPARE(viewer.status(), 503);
            QCOMPARE(viewer.reading.body(), QByteArray("no video"));
        }
        QVERIFY(viewer.reading.media.isEmpty());
        QVERIFY(waitUntil([&] { return viewer.closed(); }));
        QVERIFY(waitUntil([&] { return stand->server->findChildren<QTcpSocket *>().isEmpty(); }));
        // The stream let go of it: the test's is the last hold.
        decoder.reset();
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
    }

private:
    // The recording service plays a clip of kClipSeconds for every camera,
    // and the program's client of it holds its token.
    bool serveClip()
    {
        QString why;
        if (!rec->serveRecordedArchive(kClipSeconds, &why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        rec->setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
        rec->makeClient();
        // As the program does at its start: the token goes to the service only.
        InputHeaders::install(&RecServer::playHeaders);
        return waitUntil([] { return !RecServer::authHeaders().isEmpty(); });
    }

    bool startStand(const WebLimits &limits, bool https)
    {
        stand = WebFixture::loggedInStand(limits, https, kUser, kPassword, &cookie);
        return !cookie.isEmpty();
    }

    RtspTestServer rtsp{280};
    std::unique_ptr<RecServerFixture> rec;
    std::unique_ptr<WebFixture::Stand> stand;
    QByteArray cookie;
};

QTEST_GUILESS_MAIN(tst_WebStreamEnds)
#include "tst_WebStreamEnds.moc"
