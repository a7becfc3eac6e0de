// Browser sound and still pictures from a real RTSP camera: PCM over
// WebSocket after its rate message, the give-ups, silence, and JPEG frames
// with the decoders they hold, only while the camera plays.

#include "fakes/RtspTestServer.h"
#include "video/StreamManager.h"
#include "web/RawHttp.h"
#include "web/WebFixture.h"
#include "web/WsClient.h"

#include <QImage>
#include <QTest>

namespace {

constexpr int kStreamWaitMs = 60000;

} // namespace

class TestWebSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        WebFixture::setUpSuite();
        rtsp.addMount(QStringLiteral("/silence"), QStringLiteral("/h264aac"));
        rtsp.addMount(QStringLiteral("/still"), QStringLiteral("/h264"));
        rtsp.addMount(QStringLiteral("/stillsub"), QStringLiteral("/h264"));
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(QStringLiteral("RTSP test peer: ") + why));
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

    // {"rate":16000} first, then 16-bit samples of the camera's tone.
    void soundPlays()
    {
        const QString cam = camera(rtsp.url(QStringLiteral("/h264aac")));
        WsClient ws;
        ws.open(stand->port(), "/api/ws/audio?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.binary.size() >= 32000 || ws.closed; },
                                   kStreamWaitMs));
        QVERIFY(!ws.closed);
        QCOMPARE(ws.order.first(), QStringLiteral("text:{\"rate\":16000}"));
        QCOMPARE(ws.texts.size(), 1);
        QCOMPARE(ws.binary.size() % 2, 0);
        int loud = 0;
        const auto *samples = reinterpret_cast<const qint16 *>(ws.binary.constData());
        for (int i = 0; i < ws.binary.size() / 2; ++i)
            loud += qAbs(samples[i]) > 1000 ? 1 : 0;
        QVERIFY2(loud > ws.binary.size() / 20, qPrintable(QString::number(loud)));
    }

    // No sound: given up at 6 s when the stream is read without any sound
    // source, at 45 s while the stream may still bring one.
    void noAudio_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::newRow("stream without sound") << true;
        QTest::newRow("camera not answering") << false;
    }
    void noAudio()
    {
        QFETCH(bool, reachable);
        QString url = rtsp.url(QStringLiteral("/h264"));
        if (!reachable) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("rtsp://127.0.0.1:%1/none").arg(closed.serverPort());
        }
        const QString cam = camera(url);
        WsClient ws;
        ws.open(stand->port(), "/api/ws/audio?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.socket.state() == QAbstractSocket::ConnectedState; }));
        stand->clock += 6001;
        if (!reachable) {
            QTest::qWait(300); // pump ticks: still waiting for a source
            QVERIFY(!ws.closed);
            QVERIFY(ws.texts.isEmpty());
            stand->clock += 39000;
        }
        QVERIFY(RawHttp::waitUntil([&] { return ws.closed; }, kStreamWaitMs));
        QCOMPARE(ws.texts, QStringList{QStringLiteral("{\"error\":\"noaudio\"}")});
        QCOMPARE(ws.binaries, 0);
    }

    // Sound that stops for more than 20 s ends with a close frame alone,
    // whose code and reason say that it fell silent: no end of the source.
    void silenceCloses()
    {
        const QString cam = camera(rtsp.url(QStringLiteral("/silence")));
        WsClient ws;
        ws.open(stand->port(), "/api/ws/audio?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.binaries > 0 || ws.closed; }, kStreamWaitMs));
        rtsp.stop();
        // Time runs on only while no sound comes: each step is less than the
        // silence allowed, so only lasting silence ends the stream.
        QVERIFY(RawHttp::waitUntil(
            [&] {
                stand->clock += 500;
                return ws.closed;
            },
            kStreamWaitMs));
        QVERIFY(rtsp.start());
        QCOMPARE(ws.texts, QStringList{QStringLiteral("{\"rate\":16000}")});
        QCOMPARE(int(ws.socket.closeCode()), 1011);
        QCOMPARE(ws.socket.closeReason(), QStringLiteral("silence"));
    }

    // A logout while the sound plays ends it with a close that says the
    // access has ended.
    void logoutClosesSound()
    {
        const QString cam = camera(rtsp.url(QStringLiteral("/h264aac")));
        WsClient ws;
        ws.open(stand->port(), "/api/ws/audio?cam=" + cam.toLatin1(), cookie);
        QVERIFY(RawHttp::waitUntil([&] { return ws.binaries > 0 || ws.closed; }, kStreamWaitMs));
        QVERIFY(!ws.closed);
        QCOMPARE(RawHttp::post(stand->port(), "/api/logout", QJsonObject(), cookie).status, 200);
        QVERIFY(RawHttp::waitUntil([&] { return ws.closed; }, kStreamWaitMs));
        QCOMPARE(int(ws.socket.closeCode()), 1008);
        QCOMPARE(ws.socket.closeReason(), QStringLiteral("access ended"));
    }

    // The first picture request finds nothing decoded yet; the hold makes
    // the decoder decode, and later requests get JPEG pictures.
    void stillFrames()
    {
        const QString cam = camera(rtsp.url(QStringLiteral("/still")), rtsp.url(QStringLiteral("/stillsub")));
        // Decoders of the tests before are gone first, so that the count is
        // this test's own.
        QVERIFY(RawHttp::waitUntil([] { return StreamManager::instance()->aliveCount() == 0; }, kStreamWaitMs));
        const int before = 0;
        RawHttp::Reply reply = RawHttp::get(stand->port(), "/api/frame?q=main&cam=" + cam.toLatin1(), cookie);
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.body, QByteArray("no frame"));
        QVERIFY(RawHttp::waitUntil(
            [&] {
                reply = RawHttp::get(stand->port(), "/api/frame?q=main&cam=" + cam.toLatin1(), cookie);
                return reply.status == 200;
            },
            kStreamWaitMs));
        QCOMPARE(reply.header("Content-Type"), QByteArray("image/jpeg"));
        const QImage picture = QImage::fromData(reply.body, "JPEG");
        QCOMPARE(picture.size(), QSize(640, 360));

        // Without "q": the sub stream, a hold and decoder of its own.
        RawHttp::get(stand->port(), "/api/frame?cam=" + cam.toLatin1(), cookie);
        QCOMPARE(StreamManager::instance()->aliveCount(), before + 2);
        stand->clock += 15001;
        QVERIFY(RawHttp::waitUntil(
            [&] { return StreamManager::instance()->aliveCount() == before; }, kStreamWaitMs));
    }

    // A camera that drops: its last picture is no still frame of it now,
    // so none is given until it plays again.
    void noStaleFrame()
    {
        const QString cam = camera(rtsp.url(QStringLiteral("/still")));
        const QByteArray frame = "/api/frame?q=main&cam=" + cam.toLatin1();
        QVERIFY(RawHttp::waitUntil(
            [&] { return RawHttp::get(stand->port(), frame, cookie).status == 200; },
            kStreamWaitMs));
        rtsp.stop();
        RawHttp::Reply reply;
        QVERIFY(RawHttp::waitUntil(
            [&] {
                reply = RawHttp::get(stand->port(), frame, cookie);
                return reply.status != 200;
            },
            kStreamWaitMs));
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.body, QByteArray("no frame"));
        QVERIFY(rtsp.start());
        QVERIFY(RawHttp::waitUntil(
            [&] { return RawHttp::get(stand->port(), frame, cookie).status == 200; },
            kStreamWaitMs));
    }

private:
    QString camera(const QString &url, const QString &sub = QString())
    {
        DeviceInfo d;
        d.name = QStringLiteral("Камера");
        d.vendor = QStringLiteral("custom");
        d.host = QStringLiteral("127.0.0.1");
        d.customMain = url;
        d.customSub = sub;
        d.channels = 1;
        return stand->store.addDevice(d) + QStringLiteral("/1");
    }

    RtspTestServer rtsp{600};
    std::unique_ptr<WebFixture::Stand> stand;
    QByteArray cookie;
};

QTEST_GUILESS_MAIN(TestWebSound)
#include "tst_WebSound.moc"
