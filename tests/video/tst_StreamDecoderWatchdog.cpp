#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/StreamSession.h"

#include <QPointer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

constexpr int kTimeoutMs = 15000;
constexpr qint64 kNoNewFrameUs = 1000000;   // stands for 10 s
constexpr qint64 kNoFirstFrameUs = 2000000; // stands for 20 s
constexpr int kFastBackoffMs = 50;
constexpr int kClipSeconds = 4;
constexpr int kTickMs = 40;
constexpr int kTsPacket = 188;

bool fastBackoff(StreamDecoder &decoder, int delayMs)
{
    QThread::msleep(std::min(delayMs, kFastBackoffMs));
    return !decoder.stopFlag;
}

std::unique_ptr<StreamDecoder> makeDecoder(const QString &url, int viewers = 1)
{
    StreamDecoder::Options options;
    options.url = url;
    options.viewers = viewers;
    return std::make_unique<StreamDecoder>(options);
}

// A TCP relay between the decoder and a camera that can freeze: while frozen
// it keeps the connections open but passes nothing on to the client, as a
// camera whose encoder hangs.
class FreezingRelay : public QTcpServer
{
public:
    explicit FreezingRelay(quint16 target) : target(target) {}
    bool frozen = false;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QPointer<QTcpSocket> client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        QPointer<QTcpSocket> camera = new QTcpSocket(this);
        camera->connectToHost(QStringLiteral("127.0.0.1"), target);
        connect(client, &QTcpSocket::readyRead, this, [client, camera] {
            if (client && camera)
                camera->write(client->readAll());
        });
        connect(camera, &QTcpSocket::connected, this, [client, camera] {
            if (client && camera)
                camera->write(client->readAll());
        });
        connect(camera, &QTcpSocket::readyRead, this, [this, client, camera] {
            if (!client || !camera)
                return;
            const QByteArray data = camera->readAll();
            if (!frozen)
                client->write(data);
        });
        // Runs once, from the first side that goes. Both sockets are cut off
        // from the relay before they are deleted: a socket still connected
        // when it is destroyed signals its disconnection from its destructor,
        // when it is no longer a QTcpSocket to be looked at.
        auto close = [this, client, camera] {
            for (QTcpSocket *socket : {client.data(), camera.data()}) {
                if (!socket)
                    continue;
                socket->disconnect(this);
                socket->deleteLater();
            }
        };
        connect(client, &QTcpSocket::disconnected, this, close);
        connect(camera, &QTcpSocket::disconnected, this, close);
    }

private:
    const quint16 target;
};

// A camera serving an MPEG-TS clip over HTTP in a loop at the clip's own
// pace, for any number of clients.
class PacedHttpServer : public QTcpServer
{
public:
    PacedHttpServer(const QByteArray &clip, int seconds) : clip(clip)
    {
        const int perTick = clip.size() * kTickMs / (seconds * 1000);
        chunk = std::max(kTsPacket, perTick / kTsPacket * kTsPacket);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto *timer = new QTimer(client);
        auto offset = std::make_shared<int>(0);
        connect(client, &QTcpSocket::readyRead, client, [client, timer] {
            if (!client->readAll().contains("\r\n\r\n") || timer->isActive())
                return;
            client->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nConnection: close\r\n\r\n");
            timer->start(kTickMs);
        });
        connect(timer, &QTimer::timeout, client, [this, client, offset] {
            client->write(clip.mid(*offset, chunk));
            *offset += chunk;
            if (*offset >= clip.size())
                *offset = 0;
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }

private:
    const QByteArray clip;
    int chunk = kTsPacket;
};

} // namespace

// The frame watchdogs of a viewed live stream, with their 10 s and 20 s
// shortened through the session's seam: a stream whose pictures stop is
// reconnected, and a stream whose packets never give a picture is too.
class TestStreamDecoderWatchdog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void frozenStreamReconnects();
    void frozenUnviewedStreamIsLeftAlone();
    void packetsWithoutPictureReconnect();

private:
    RtspTestServer rtsp;
};

void TestStreamDecoderWatchdog::initTestCase()
{
    StreamLog::init(false);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamSession::setWatchdogsForTest(kNoNewFrameUs, kNoFirstFrameUs);
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoderWatchdog::cleanupTestCase()
{
    StreamSession::setWatchdogsForTest(0, 0);
    StreamDecoder::setBackoffWaitForTest(nullptr);
}

void TestStreamDecoderWatchdog::frozenStreamReconnects()
{
    FreezingRelay relay(rtsp.port());
    QVERIFY(relay.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    auto decoder = makeDecoder(QStringLiteral("rtsp://127.0.0.1:%1/h264").arg(relay.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 10, kTimeoutMs);

    relay.frozen = true;
    // The blocked read is interrupted once no frame came for the watchdog's
    // time (long before the 15 s I/O deadline); the session that showed
    // video ends and the decoder reconnects.
    QElapsedTimer frozenFor;
    frozenFor.start();
    QTRY_COMPARE_WITH_TIMEOUT(decoder->watchdogRestarts.load(), 1, kTimeoutMs);
    QVERIFY2(frozenFor.elapsed() < 3 * kNoNewFrameUs / 1000, qPrintable(QString::number(frozenFor.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(decoder->sessionEnds.load(), 1, kTimeoutMs);
    QCOMPARE(decoder->statusText(), QStringLiteral("Нет новых кадров — переподключение"));

    relay.frozen = false;
    const quint64 seq = decoder->frameSeq;
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > seq, kTimeoutMs);
    QCOMPARE(decoder->state.load(), 1);
}

void TestStreamDecoderWatchdog::frozenUnviewedStreamIsLeftAlone()
{
    FreezingRelay relay(rtsp.port());
    QVERIFY(relay.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    auto decoder = makeDecoder(QStringLiteral("rtsp://127.0.0.1:%1/h264").arg(relay.serverPort()), 0);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 1, kTimeoutMs);
    relay.frozen = true;
    QTest::qWait(3 * kNoNewFrameUs / 1000);
    QCOMPARE(decoder->watchdogRestarts.load(), 0);
    QCOMPARE(decoder->sessionEnds.load(), 0);
}

void TestStreamDecoderWatchdog::packetsWithoutPictureReconnect()
{
    // An H.264 stream whose only IDR picture has been cut out: packets flow
    // at 25 per second, but the decoder never gets a keyframe to start from.
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("noidr.ts"));
    QProcess make;
    make.start(QStringLiteral("ffmpeg"),
               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=320x240:rate=25"), QStringLiteral("-t"), QString::number(kClipSeconds),
                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-g"), QStringLiteral("1000"),
                QStringLiteral("-x264-params"), QStringLiteral("scenecut=0"), QStringLiteral("-bsf:v"),
                QStringLiteral("filter_units=remove_types=5"), QStringLiteral("-f"), QStringLiteral("mpegts"), clip});
    QVERIFY(make.waitForFinished(kTimeoutMs) && make.exitCode() == 0);

    QFile file(clip);
    QVERIFY(file.open(QIODevice::ReadOnly));
    PacedHttpServer camera(file.readAll(), kClipSeconds);
    QVERIFY(camera.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const QString url = QStringLiteral("http://127.0.0.1:%1/live.ts").arg(camera.serverPort());

    auto decoder = makeDecoder(url);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->watchdogRestarts.load(), 1, kTimeoutMs);
    QCOMPARE(decoder->statusText(),
             QStringLiteral("Видео приходит (H.264 320×240), но кадр не получен — переподключение"));
    QCOMPARE(decoder->frameSeq.load(), quint64(0));
    // No picture: a failed session, not one that showed video.
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 1, kTimeoutMs);
    QCOMPARE(decoder->sessionEnds.load(), 0);
}

QTEST_GUILESS_MAIN(TestStreamDecoderWatchdog)
#include "tst_StreamDecoderWatchdog.moc"
