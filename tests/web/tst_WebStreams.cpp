// Browser video from real peers: a GStreamer RTSP camera and an MJPEG
// camera, read over chunked HTTP by ffprobe and over WebSocket by Qt's own
// client; the ways a running stream ends.

#include "fakes/FakeMjpegCamera.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamManager.h"
#include "web/RawHttp.h"
#include "web/StreamReading.h"
#include "web/WebFixture.h"
#include "web/WsClient.h"

#include <QJsonArray>
#include <QProcess>
#include <QTest>
#include <QtEndian>

namespace {

constexpr int kStreamWaitMs = 60000;

QByteArray mp4Head(const QByteArray &bytes)
{
    return bytes.mid(4, 4);
}

quint32 bigEndian32(const QByteArray &bytes, int at)
{
    return qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

// The H.264 NAL unit types of the first picture of a fragmented MP4 (its
// first "mdat", NAL units with 4-byte lengths); empty until that box is
// whole.
QList<int> firstPictureNals(const QByteArray &mp4)
{
    QList<int> types;
    int at = 0;
    while (at + 8 <= mp4.size()) {
        const qint64 size = bigEndian32(mp4, at);
        if (size < 8 || at + size > mp4.size())
            return {};
        if (mp4.mid(at + 4, 4) == "mdat") {
            const int end = at + int(size);
            int nal = at + 8;
            while (nal + 4 < end) {
                const qint64 length = bigEndian32(mp4, nal);
                if (length == 0 || nal + 4 + length > end)
                    break;
                types.append(uchar(mp4.at(nal + 4)) & 0x1f);
                nal += 4 + int(length);
            }
            return types;
        }
        at += int(size);
    }
    return {};
}

constexpr int kIdrPicture = 5;

QString nalText(const QList<int> &types)
{
    QStringList words;
    for (int type : types)
        words << QString::number(type);
    return QStringLiteral("NAL types: ") + words.join(QLatin1Char(' '));
}

} // namespace

class TestWebStreams : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebFixture::setUpSuite();
        rtsp.addMount(QStringLiteral("/restart"), QStringLiteral("/h264"));
        rtsp.addRecordingMount(QStringLiteral("/cam/playback"));
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));
        QVERIFY(mjpeg.listenLive());
        QVERIFY(mjpeg.liveMjpeg(QStringLiteral("/video.cgi"), 10, 320, 240));
    }

    void init()
    {
        stand = std::make_unique<WebFixture::Stand>();
        stand->addUser(QStringLiteral("anna"), QStringLiteral("operator"), QStringLiteral("pw"));
        QVERIFY(stand->start());
        cookie = stand->login(QStringLiteral("anna"), QStringLiteral("pw"));
        QVERIFY(!cookie.isEmpty());
    }
    void cleanup() { stand.reset(); }

    // "/api/live" as a media player reads it: a chunked MP4 body that plays.
    void liveOverHttp_data()
    {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<QString>("codec");
        QTest::newRow("H.264") << "/h264" << "h264";
        QTest::newRow("HEVC") << "/hevc" << "hevc";
    }
    void liveOverHttp()
    {
        QFETCH(QString, mount);
        QFETCH(QString, codec);
        const QString cam = stand->addCamera(rtsp.url(mount));
        QProcess probe;
        probe.start(QStringLiteral("ffprobe"),
                    {"-v", "error", "-headers", QString::fromLatin1("Cookie: " + cookie + "\r\n"),
                     "-show_streams", "-show_packets", "-read_intervals", "%+#10", "-of", "json",
                     QStringLiteral("http://127.0.0.1:%1/api/live?cam=%2").arg(stand->port()).arg(cam)});
        QVERIFY(RawHttp::waitUntil([&] { return probe.state() == QProcess::NotRunning; },
                                   kStreamWaitMs));
        const QJsonObject json = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
        const QJsonArray streams = json.value("streams").toArray();
        QCOMPARE(streams.size(), 1);
        QCOMPARE(streams.at(0).toObject().value("codec_name").toString(), codec);
        QCOMPARE(streams.at(0).toObject().value("width").toInt(), 640);
        QCOMPARE(json.value("packets").toArray().size(), 10);
    }

    // The head of the chunked answer, then chunks whose first bytes are the
    // initialisation segment.
    void liveHttpHead()
    {
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/h264")));
        QTcpSocket socket;
        QByteArray raw;
        connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, stand->port());
        socket.write(RawHttp::request("GET", "/api/live?cam=" + cam.toLatin1(), QByteArray(),
                                      "Cookie: " + cookie + "\r\n"));
        QVERIFY(RawHttp::waitUntil([&] { return raw.contains("ftyp"); }, kStreamWaitMs));
        const RawHttp::Reply reply = RawHttp::parse(raw, false);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.header("Content-Type"), QByteArray("video/mp4"));
        QCOMPARE(reply.header("Transfer-Encoding"), QByteArray("chunked"));
        QVERIFY2(reply.header("X-Codec").startsWith("avc1."), reply.header("X-Codec").constData());
        QCOMPARE(reply.header("X-Frame-Options"), QByteArray("DENY"));
        const int lineEnd = reply.body.indexOf("\r\n");
        bool hex = false;
        const int chunk = reply.body.left(lineEnd).toInt(&hex, 16);
        QVERIFY(hex && chunk > 8);
        QCOMPARE(mp4Head(reply.body.mid(lineEnd + 2)), QByteArray("ftyp"));
    }

    // The codec message first, then binary messages starting with the
    // initialisation segment.
    void liveOverWebSocket()
    {
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/h264")));
        WsClient ws;
        ws.open(stand->port(), "/api/ws/live?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.binary.size() > 50000 || ws.closed; },
                                   kStreamWaitMs));
        QVERIFY(!ws.closed);
        QVERIFY2(ws.order.size() >= 2, qPrintable(ws.order.join(' ')));
        QVERIFY2(ws.order.first().startsWith(QStringLiteral("text:{\"codec\":\"avc1.")),
                 qPrintable(ws.order.first()));
        QCOMPARE(ws.order.at(1), QStringLiteral("binary"));
        QCOMPARE(mp4Head(ws.binary), QByteArray("ftyp"));
        QVERIFY(ws.binary.contains("moof"));
        // The first picture is a key frame: the browser decodes from it.
        const QList<int> nals = firstPictureNals(ws.binary);
        QVERIFY2(nals.contains(kIdrPicture), qPrintable(nalText(nals)));
    }

    // A browser closing the stream's socket waits for the server's close
    // before it lets the connection go: the server answers it with the same
    // code, closes, and lets go of the decoder.
    void browserCloseIsAnswered()
    {
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/h264")));
        QTcpSocket socket;
        QByteArray raw;
        connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, stand->port());
        QVERIFY(socket.waitForConnected(kStreamWaitMs));
        socket.write(RawHttp::request("GET", "/api/ws/live?cam=" + cam.toLatin1(), QByteArray(),
                                      "Cookie: " + cookie +
                                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                          "Sec-WebSocket-Version: 13\r\n"));
        QVERIFY(RawHttp::waitUntil([&] { return raw.contains("moof"); }, kStreamWaitMs));
        QVERIFY(raw.startsWith("HTTP/1.1 101 "));
        // A close with code 1000, masked, sent in two pieces.
        const QByteArray close("\x88\x82\x01\x02\x03\x04\x02\xEA", 8);
        socket.write(close.left(3));
        socket.flush();
        QVERIFY(RawHttp::waitUntil([&] { return socket.bytesToWrite() == 0; }, kStreamWaitMs));
        socket.write(close.mid(3));
        QVERIFY(RawHttp::waitUntil(
            [&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kStreamWaitMs));
        QVERIFY(raw.endsWith(QByteArray("\x88\x02\x03\xE8", 4))); // 1000
        QVERIFY(RawHttp::waitUntil([] { return StreamManager::instance()->aliveCount() == 0; },
                                   kStreamWaitMs));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n";
        QTest::newRow("foreign origin") << QByteArray("/api/ws/live?cam=CAM")
                                        << upgrade + "Origin: http://evil.example\r\n" << 403
                                        << "origin";
        QTest::newRow("not a WebSocket") << QByteArray("/api/ws/live?cam=CAM") << QByteArray()
                                         << 400 << "websocket required";
        QTest::newRow("unknown camera") << QByteArray("/api/live?cam=nobody/1") << QByteArray()
                                        << 404 << "Камера не найдена";
        QTest::newRow("archive from the recording service without one")
            << QByteArray("/api/archive/play?cam=CAM&from=2026-03-14T10:00:00&src=server")
            << QByteArray() << 404 << "Нет адреса потока";
        QTest::newRow("archive from nonsense")
            << QByteArray("/api/archive/play?cam=CAM&from=yesterday") << QByteArray() << 400
            << "Архив недоступен";
    }
    void refused()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, headers);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/h264")));
        target.replace("CAM", cam.toLatin1());
        const RawHttp::Reply reply = RawHttp::exchange(
            stand->port(), {RawHttp::request("GET", target, QByteArray(),
                                             "Cookie: " + cookie + "\r\n" + headers)});
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
    }

    // A recorder's playback over the same path as live video: from 23:55
    // it asks for an hour, past midnight.
    void archiveOverWebSocket()
    {
        DeviceInfo d;
        d.name = QStringLiteral("Регистратор");
        d.vendor = QStringLiteral("dahua");
        d.host = QStringLiteral("127.0.0.1");
        d.rtspPort = rtsp.port();
        d.channels = 4;
        const QString cam = stand->store.addDevice(d) + QStringLiteral("/3");
        WsClient ws;
        ws.open(stand->port(), "/api/ws/archive?cam=" + cam.toLatin1() + "&from=2026-03-14T23:55:00",
                cookie);
        QVERIFY(RawHttp::waitUntil(
            [&] { return !firstPictureNals(ws.binary).isEmpty() || ws.closed; }, kStreamWaitMs));
        QVERIFY2(ws.order.first().startsWith(QStringLiteral("text:{\"codec\":\"avc1.")),
                 qPrintable(ws.order.first()));
        QCOMPARE(mp4Head(ws.binary), QByteArray("ftyp"));
        // The playback's first packet is its first key frame, which FFmpeg's
        // RTSP demuxer hands over without timestamps: it still comes first.
        const QList<int> nals = firstPictureNals(ws.binary);
        QVERIFY2(nals.contains(kIdrPicture), qPrintable(nalText(nals)));
        const QStringList asked = rtsp.requests().filter(QStringLiteral("/cam/playback"));
        QVERIFY(!asked.isEmpty());
        QVERIFY2(asked.last().contains(QStringLiteral("channel=3&")), qPrintable(asked.last()));
        QVERIFY2(asked.last().contains(QStringLiteral("starttime=2026_03_14_23_55_00&endtime=2026_03_15_00_55_00")),
                 qPrintable(asked.last()));
    }

    // An MJPEG camera: 415 "no video" (reason "Error") or {"error":"codec"}.
    void mjpegRefused()
    {
        const QString cam = stand->addCamera(mjpeg.liveUrl(QStringLiteral("/video.cgi")));
        const RawHttp::Reply reply = RawHttp::exchange(
            stand->port(), {RawHttp::request("GET", "/api/live?cam=" + cam.toLatin1(),
                                             QByteArray(), "Cookie: " + cookie + "\r\n")});
        QCOMPARE(reply.status, 415);
        QVERIFY(reply.head.startsWith("HTTP/1.1 415 Error\r\n"));
        QCOMPARE(reply.body, QByteArray("no video"));

        WsClient ws;
        ws.open(stand->port(), "/api/ws/live?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.closed; }, kStreamWaitMs));
        QCOMPARE(ws.texts, QStringList{QStringLiteral("{\"error\":\"codec\"}")});
        QCOMPARE(ws.binaries, 0);
    }

    // A camera that never gives video: 25 s on, 503 "no video" or
    // {"error":"novideo"}.
    void noVideo()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 deadPort = closed.serverPort();
        closed.close();
        const QString cam = stand->addCamera(QStringLiteral("rtsp://127.0.0.1:%1/none").arg(deadPort));

        WsClient ws;
        ws.open(stand->port(), "/api/ws/live?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.socket.state() == QAbstractSocket::ConnectedState; }));
        QTcpSocket http;
        QByteArray raw;
        connect(&http, &QTcpSocket::readyRead, [&] { raw += http.readAll(); });
        http.connectToHost(QHostAddress::LocalHost, stand->port());
        http.write(RawHttp::request("GET", "/api/live?cam=" + cam.toLatin1(), QByteArray(),
                                    "Cookie: " + cookie + "\r\n"));
        QVERIFY(RawHttp::waitUntil([&] { return http.bytesToWrite() == 0; }));
        QTest::qWait(200); // a few pump ticks: nothing yet
        QVERIFY(raw.isEmpty());
        QVERIFY(ws.texts.isEmpty());

        stand->clock += 25001;
        QVERIFY(RawHttp::waitUntil([&] { return ws.closed && http.state() == QAbstractSocket::UnconnectedState; }));
        QCOMPARE(ws.error(), QStringLiteral("novideo"));
        const RawHttp::Reply reply = RawHttp::parse(raw, true);
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.body, QByteArray("no video"));
    }

    // A running stream ends with a close frame, without an error message,
    // when the camera restarts, the session ends or the right goes; its
    // code and reason say which, and none of them is the normal close of a
    // source that has ended.
    void endings_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        const QString accessEnded = QStringLiteral("access ended");
        QTest::newRow("camera restarts") << "restart" << 1011 << "reconnect";
        QTest::newRow("logout") << "logout" << 1008 << accessEnded;
        QTest::newRow("right withdrawn") << "right" << 1008 << accessEnded;
        QTest::newRow("password changed") << "password" << 1008 << accessEnded;
        QTest::newRow("user deleted") << "deleted" << 1008 << accessEnded;
    }
    void endings()
    {
        QFETCH(QString, how);
        QFETCH(int, code);
        QFETCH(QString, reason);
        const QString cam = stand->addCamera(rtsp.url(how == "restart" ? QStringLiteral("/restart")
                                                             : QStringLiteral("/h264")));
        WsClient ws;
        ws.open(stand->port(), "/api/ws/live?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.binaries > 0 || ws.closed; }, kStreamWaitMs));
        QVERIFY(!ws.closed);

        DeviceStore::User &user = stand->store.users.first();
        if (how == "restart") {
            QVERIFY(rtsp.restart());
        } else if (how == "logout") {
            QCOMPARE(RawHttp::post(stand->port(), "/api/logout", QJsonObject(), cookie).status, 200);
        } else if (how == "right") {
            user.allCams = false;
            user.cams = QStringList{QStringLiteral("other/1")};
        } else if (how == "password") {
            user = Auth::makeUser(user.name, user.role, QStringLiteral("new-pw"));
        } else {
            stand->store.users.clear();
            stand->addUser(QStringLiteral("boris"), QStringLiteral("admin"), QStringLiteral("pw"));
        }
        QVERIFY(RawHttp::waitUntil([&] { return ws.closed; }, kStreamWaitMs));
        QVERIFY(ws.error().isEmpty());
        QCOMPARE(ws.texts.size(), 1); // the codec message only
        QCOMPARE(int(ws.socket.closeCode()), code);
        QCOMPARE(ws.socket.closeReason(), reason);
    }

    // A browser that stops reading: once more than the backlog allows waits
    // for it, the stream lets go of its decoder and ends as too slow: when
    // the browser reads again it finds what was queued, whole chunks, and
    // then the connection's end without the last chunk, so that the answer
    // is incomplete, as HTTP defines a cut one.
    void stalledReaderIsDropped()
    {
        WebLimits limits;
        limits.socketMaxBytes = 256 * 1024;
        stand->server->stop();
        stand->reset(limits);
        QVERIFY(stand->start());
        cookie = stand->login(QStringLiteral("anna"), QStringLiteral("pw"));
        QVERIFY(RawHttp::waitUntil([] { return StreamManager::instance()->aliveCount() == 0; },
                                   kStreamWaitMs));
        const QString cam = stand->addCamera(rtsp.url(QStringLiteral("/h264")));
        QTcpSocket socket;
        socket.setReadBufferSize(4096); // Qt stops taking bytes from the system
        socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        socket.connectToHost(QHostAddress::LocalHost, stand->port());
        QVERIFY(socket.waitForConnected(kStreamWaitMs));
        socket.write(RawHttp::request("GET", "/api/live?cam=" + cam.toLatin1(), QByteArray(),
                                      "Cookie: " + cookie + "\r\n"));
        QVERIFY(RawHttp::waitUntil([] { return StreamManager::instance()->aliveCount() == 1; },
                                   kStreamWaitMs));
        QVERIFY(RawHttp::waitUntil([] { return StreamManager::instance()->aliveCount() == 0; },
                                   120000));
        QByteArray raw;
        socket.setReadBufferSize(0);
        connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
        raw += socket.readAll();
        QVERIFY(RawHttp::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }));
        raw += socket.readAll();
        QVERIFY(raw.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(raw.size() > limits.socketMaxBytes);
        StreamReading reading(false);
        reading.feed(raw);
        QVERIFY(reading.fragments > 0);
        QVERIFY(!reading.lastChunk);
        QVERIFY(reading.body().isEmpty()); // nothing but whole chunks
    }

private:
    RtspTestServer rtsp{600};
    FakeMjpegCamera mjpeg;
    std::unique_ptr<WebFixture::Stand> stand;
    QByteArray cookie;
};

QTEST_GUILESS_MAIN(TestWebStreams)
#include "tst_WebStreams.moc"
