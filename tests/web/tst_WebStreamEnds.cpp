// Streams whose source ends: a recorded clip played out to its end ends its
// archive stream with the last chunk or the WebSocket's close, after every
// fragment, over HTTP and HTTPS, and lets go of the decoder and of its place
// among the session's streams; a camera that stops reconnecting ends its
// video and sound streams; a live camera that only drops keeps its viewer.

#include "common/RecServerFixture.h"
#include "core/CameraInfo.h"
#include "fakes/RtspTestServer.h"
#include "video/InputHeaders.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "web/MuxStream.h"
#include "web/WebFixture.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSslSocket>
#include <QTest>
#include <QtEndian>

#include <memory>

using RawHttp::waitUntil;

namespace {

constexpr int kStreamWaitMs = 60000;
constexpr int kClipSeconds = 3;
constexpr int kClipFrames = kClipSeconds * 25; // MediaFixture's rate
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("pw");

// One stream as a browser reads it, over plain TCP or TLS: the answer's
// head, the media bytes (a chunked body or the WebSocket's binary
// messages), its text messages, whether its end (the last chunk or a close
// frame) came, and when, on the viewer's own clock.
class StreamViewer {
public:
    StreamViewer(quint16 port, bool https, bool ws, const QByteArray &target,
                 const QByteArray &cookie)
        : ws(ws)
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

    int status() const { return RawHttp::parse(head + "\r\n\r\n", false).status; }
    bool ended() const { return endMs >= 0; }
    bool closed() const { return socket->state() == QAbstractSocket::UnconnectedState; }
    qint64 elapsed() const { return clock.elapsed(); }
    // What followed the head, as it came (an answer that is no stream).
    QByteArray body() const { return pending; }

    QByteArray head;
    QByteArray media;
    QStringList texts;
    qint64 firstMediaMs = -1; // the reads that brought the first and the last media bytes
    qint64 lastMediaMs = -1;
    qint64 endMs = -1; // the read that brought the end

private:
    void take()
    {
        pending += socket->readAll();
        if (head.isEmpty()) {
            const int end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            head = pending.left(end);
            pending.remove(0, end + 4);
        }
        const int before = media.size();
        while (!ended() && (ws ? frame() : chunk())) {
        }
        if (media.size() > before) {
            lastMediaMs = clock.elapsed();
            if (before == 0)
                firstMediaMs = lastMediaMs;
        }
    }

    // One chunk of the body, when it is whole.
    bool chunk()
    {
        const int line = pending.indexOf("\r\n");
        if (line < 0)
            return false;
        bool hex = false;
        const int size = pending.left(line).toInt(&hex, 16);
        if (!hex || pending.size() < line + 2 + size + 2)
            return false;
        if (size == 0)
            endMs = clock.elapsed();
        media += pending.mid(line + 2, size);
        pending.remove(0, line + 2 + size + 2);
        return true;
    }

    // One server frame (never masked), when it is whole.
    bool frame()
    {
        if (pending.size() < 2)
            return false;
        const int opcode = uchar(pending.at(0)) & 0x0f;
        qint64 size = uchar(pending.at(1)) & 0x7f;
        int at = 2;
        if (size == 126) {
            if (pending.size() < 4)
                return false;
            size =
                qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(pending.constData() + 2));
            at = 4;
        } else if (size == 127) {
            if (pending.size() < 10)
                return false;
            size = qint64(
                qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(pending.constData() + 2)));
            at = 10;
        }
        if (pending.size() < at + size)
            return false;
        const QByteArray payload = pending.mid(at, int(size));
        pending.remove(0, at + int(size));
        if (opcode == 0x1)
            texts.append(QString::fromUtf8(payload));
        else if (opcode == 0x2)
            media += payload;
        else if (opcode == 0x8)
            endMs = clock.elapsed();
        return true;
    }

    const bool ws;
    std::unique_ptr<QTcpSocket> socket;
    QElapsedTimer clock;
    QByteArray pending;
};

// The top-level boxes of a fragmented MP4 named type.
int boxes(const QByteArray &mp4, const QByteArray &type)
{
    int count = 0;
    int at = 0;
    while (at + 8 <= mp4.size()) {
        const quint32 size =
            qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(mp4.constData() + at));
        if (size < 8 || at + qint64(size) > mp4.size())
            break;
        if (mp4.mid(at + 4, 4) == type)
            ++count;
        at += int(size);
    }
    return count;
}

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
        QTest::addColumn<bool>("https");
        QTest::addColumn<bool>("ws");
        QTest::newRow("HTTP") << false << false;
        QTest::newRow("HTTPS") << true << false;
        QTest::newRow("WebSocket") << false << true;
        QTest::newRow("WebSocket over HTTPS") << true << true;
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
        QVERIFY(
            waitUntil([&] { return !viewer.media.isEmpty() || viewer.closed(); }, kStreamWaitMs));
        QCOMPARE(viewer.status(), ws ? 101 : 200);
        QCOMPARE(StreamManager::instance()->aliveCount(), 1);
        const bool ended = waitUntil([&] { return viewer.ended(); }, kStreamWaitMs);
        const int fragments = boxes(viewer.media, "moof");
        if (ended)
            qInfo("the end came %lld ms after the last media bytes, %lld ms after the first "
                  "(%d fragments of a %d s clip)",
                  viewer.endMs - viewer.lastMediaMs, viewer.endMs - viewer.firstMediaMs, fragments,
                  kClipSeconds);
        else
            qInfo("no end: idle for %lld ms after the last media bytes (%d fragments)",
                  viewer.elapsed() - viewer.lastMediaMs, fragments);
        QVERIFY(ended);
        QCOMPARE(viewer.media.mid(4, 4), QByteArray("ftyp"));
        QCOMPARE(fragments, kClipFrames);
        if (ws) {
            QCOMPARE(viewer.texts.size(), 1);
            QVERIFY2(viewer.texts.first().startsWith(QStringLiteral("{\"codec\":\"avc1.")),
                     qPrintable(viewer.texts.first()));
        }
        QVERIFY(waitUntil([&] { return viewer.closed(); }));
        QVERIFY(waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }));
        QVERIFY(waitUntil([&] { return stand->server->findChildren<MuxStream *>().isEmpty(); }));

        StreamViewer next(stand->port(), https, false,
                          "/api/archive/play?cam=" + cam.toLatin1() +
                              "&src=server&from=2026-03-02T09:00:05",
                          cookie);
        QVERIFY(waitUntil([&] { return !next.head.isEmpty() || next.closed(); }, kStreamWaitMs));
        QCOMPARE(next.status(), 200);
    }

    // A live camera that drops: while the decoder waits to reconnect and
    // tries again, its viewer's stream stays open with no end; once the
    // camera is back the stream ends as a reconnect does, for the browser
    // to open a new one.
    void droppedCameraKeepsItsViewer()
    {
        QVERIFY(startStand(WebLimits(), false));
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/drops")));
        StreamViewer viewer(stand->port(), false, false, "/api/live?cam=" + cam.toLatin1(), cookie);
        QVERIFY(waitUntil([&] { return boxes(viewer.media, "moof") > 0 || viewer.closed(); },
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
        QVERIFY(waitUntil([&] { return viewer.ended(); }, kStreamWaitMs));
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
            QCOMPARE(viewer.texts, QStringList{QStringLiteral("{\"error\":\"%1\"}").arg(error)});
        } else {
            QVERIFY(waitUntil([&] { return viewer.closed(); }));
            QCOMPARE(viewer.status(), 503);
            QCOMPARE(viewer.body(), QByteArray("no video"));
        }
        QVERIFY(viewer.media.isEmpty());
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
