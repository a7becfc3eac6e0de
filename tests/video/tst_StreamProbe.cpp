#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

constexpr int kProbeTimeoutMs = 8000;
constexpr int kMeasureMs = 2500;
constexpr int kSourceFps = 25;
constexpr int kMjpegFps = 10;
constexpr int kServerStartMs = 10000;

// Free loopback port for a one-shot ffmpeg HTTP server.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// ffmpeg serving MJPEG over HTTP to one client; waits until it listens.
bool startMjpeg(QProcess *process, QString *url)
{
    const quint16 port = freePort();
    *url = QStringLiteral("http://127.0.0.1:%1/video.cgi").arg(port);
    process->start(QStringLiteral("ffmpeg"),
                   {"-loglevel", "error", "-re", "-f", "lavfi", "-i",
                    QStringLiteral("testsrc=size=640x360:rate=%1").arg(kMjpegFps), "-c:v", "mjpeg",
                    "-f", "mpjpeg", "-content_type", "multipart/x-mixed-replace;boundary=ffmpeg",
                    "-listen", "1", *url});
    if (!process->waitForStarted())
        return false;
    QElapsedTimer timer;
    timer.start();
    // A probe connection would be taken as the one client, so poll the
    // listening socket through /proc rather than connecting.
    const QString hexPort = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    while (timer.elapsed() < kServerStartMs) {
        QFile tcp(QStringLiteral("/proc/net/tcp"));
        if (tcp.open(QIODevice::ReadOnly) && QString::fromLatin1(tcp.readAll()).contains(hexPort + " 00000000:0000 0A"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

// Stream probe and transport measurement against a real RTSP server and an
// ffmpeg MJPEG server on loopback.
class TestStreamProbe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        rtsp.addMount(QStringLiteral("/udponly"), QStringLiteral("/h264"),
                      RtspTestServer::Lower::UdpOnly);
        rtsp.addMount(QStringLiteral("/tcponly"), QStringLiteral("/h264"),
                      RtspTestServer::Lower::TcpOnly);
        rtsp.addMount(QStringLiteral("/multicastonly"), QStringLiteral("/h264"),
                      RtspTestServer::Lower::MulticastOnly);
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(why));
    }

    void probeDescribesTheStream_data()
    {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("sound");
        QTest::newRow("h264 tcp") << "/h264" << true << "OK: H.264 640x360" << ", без звука";
        QTest::newRow("h264 udp") << "/h264" << false << "OK: H.264 640x360" << ", без звука";
        QTest::newRow("aac") << "/h264aac" << true << "OK: H.264 640x360" << ", звук aac";
        QTest::newRow("hevc") << "/hevc" << true << "OK: H.265 640x360" << ", без звука";
    }
    void probeDescribesTheStream()
    {
        QFETCH(QString, mount);
        QFETCH(bool, tcp);
        QFETCH(QString, prefix);
        QFETCH(QString, sound);
        const QString text = StreamDecoder::probe(rtsp.url(mount), tcp, kProbeTimeoutMs);
        QVERIFY2(text.startsWith(prefix), qPrintable(text));
        QVERIFY2(text.endsWith(sound), qPrintable(text));
        // The frame-rate part, when present, is a whole number.
        const QString middle = text.mid(prefix.size(), text.size() - prefix.size() - sound.size());
        QVERIFY2(middle.isEmpty() || QRegularExpression("^, \\d+ к/с$").match(middle).hasMatch(),
                 qPrintable(text));
    }

    void probeErrors_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("bad password") << rtsp.url("/auth", RtspTestServer::kUser, "wrong");
        QTest::newRow("missing mount") << rtsp.url("/nothing");
        QTest::newRow("refused scheme") << "concat:/etc/passwd";
    }
    void probeErrors()
    {
        QFETCH(QString, url);
        const QString text = StreamDecoder::probe(url, true, kProbeTimeoutMs);
        QVERIFY2(text.startsWith("Ошибка: ") && text.size() > 8, qPrintable(text));
    }

    // The check opens an address as a live session does: a server that
    // refuses the transport asked for is checked over the other one, and
    // the check tells which one the stream came over.
    void probeTakesTheTransportTheServerOffers_data()
    {
        QTest::addColumn<QString>("mount");
        QTest::addColumn<bool>("tcp");
        QTest::addColumn<int>("transport");
        QTest::newRow("TCP asked, UDP only")
            << "/udponly" << true << int(StreamDecoder::Transport::Udp);
        QTest::newRow("UDP asked, TCP only")
            << "/tcponly" << false << int(StreamDecoder::Transport::Tcp);
        QTest::newRow("TCP asked, both offered")
            << "/h264" << true << int(StreamDecoder::Transport::Tcp);
        QTest::newRow("UDP asked, both offered")
            << "/h264" << false << int(StreamDecoder::Transport::Udp);
    }
    void probeTakesTheTransportTheServerOffers()
    {
        QFETCH(QString, mount);
        QFETCH(bool, tcp);
        QFETCH(int, transport);
        StreamDecoder::Transport opened = StreamDecoder::Transport::None;
        const QString text = StreamDecoder::probe(rtsp.url(mount), tcp, kProbeTimeoutMs, &opened);
        QVERIFY2(text.startsWith("OK: H.264 640x360"), qPrintable(text));
        QCOMPARE(int(opened), transport);
    }

    void probeOfAServerTakingNeitherTransport()
    {
        StreamDecoder::Transport opened = StreamDecoder::Transport::Tcp;
        const QString text =
            StreamDecoder::probe(rtsp.url("/multicastonly"), true, kProbeTimeoutMs, &opened);
        QCOMPARE(text, QStringLiteral("Ошибка: сервер не принимает ни TCP, ни UDP"));
        QCOMPARE(opened, StreamDecoder::Transport::None);
    }

    void probeWithPasswordSucceeds()
    {
        const QString text = StreamDecoder::probe(
            rtsp.url("/auth", RtspTestServer::kUser, RtspTestServer::kPassword), true, kProbeTimeoutMs);
        QVERIFY2(text.startsWith("OK: H.264 640x360"), qPrintable(text));
    }

    // A peer that accepts the connection and never answers: the deadline ends
    // the probe, not the 15 s socket time-out.
    void probeHonoursTheDeadline()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QString url = QStringLiteral("rtsp://127.0.0.1:%1/live").arg(silent.serverPort());
        QElapsedTimer timer;
        timer.start();
        const QString text = StreamDecoder::probe(url, true, 1000);
        QVERIFY2(text.startsWith("Ошибка: "), qPrintable(text));
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        const StreamDecoder::Measurement m = StreamDecoder::measure(url, true, 500, 1000);
        QVERIFY(!m.ok);
        QVERIFY(!m.error.isEmpty());
    }

    void measureBothTransports_data()
    {
        QTest::addColumn<bool>("tcp");
        QTest::newRow("tcp") << true;
        QTest::newRow("udp") << false;
    }
    void measureBothTransports()
    {
        QFETCH(bool, tcp);
        const StreamDecoder::Measurement m =
            StreamDecoder::measure(rtsp.url("/h264"), tcp, kMeasureMs, kProbeTimeoutMs);
        QVERIFY2(m.ok, qPrintable(m.error));
        QVERIFY(m.error.isEmpty());
        // Generous: a loaded machine delays reading but the source paces itself.
        QVERIFY2(m.fps > kSourceFps / 3.0 && m.fps < kSourceFps * 3.0, qPrintable(QString::number(m.fps)));
        QVERIFY(m.kbps > 0);
        QCOMPARE(m.corrupt, 0);
    }

    void measureErrors()
    {
        QElapsedTimer timer;
        timer.start();
        StreamDecoder::Measurement m = StreamDecoder::measure("xmeye://127.0.0.1:34567/0/0", true, kMeasureMs,
                                                              kProbeTimeoutMs);
        QCOMPARE(m.error, QString("не RTSP"));
        QVERIFY(!m.ok);
        QVERIFY(timer.elapsed() < 1000);

        m = StreamDecoder::measure(rtsp.url("/audio"), true, kMeasureMs, kProbeTimeoutMs);
        QCOMPARE(m.error, QString("нет видео"));

        m = StreamDecoder::measure(rtsp.url("/auth", RtspTestServer::kUser, "wrong"), true, kMeasureMs,
                                   kProbeTimeoutMs);
        QVERIFY(!m.ok);
        QVERIFY(!m.error.isEmpty());
        QVERIFY(!m.error.startsWith("Ошибка"));
    }

    void probeMjpeg()
    {
        QProcess server;
        QString url;
        if (!startMjpeg(&server, &url))
            QSKIP("ffmpeg MJPEG server did not start");
        StreamDecoder::Transport opened = StreamDecoder::Transport::Tcp;
        const QString text = StreamDecoder::probe(url, true, kProbeTimeoutMs, &opened);
        QVERIFY2(text.startsWith("OK: MJPEG 640x360") && text.endsWith(", без звука"), qPrintable(text));
        QCOMPARE(opened, StreamDecoder::Transport::None); // not RTSP: no transport to name
        server.waitForFinished(3000);
    }

    void measureMjpeg()
    {
        QProcess server;
        QString url;
        if (!startMjpeg(&server, &url))
            QSKIP("ffmpeg MJPEG server did not start");
        const StreamDecoder::Measurement m = StreamDecoder::measure(url, true, kMeasureMs, kProbeTimeoutMs);
        QVERIFY2(m.ok, qPrintable(m.error));
        QVERIFY2(m.fps > kMjpegFps / 3.0 && m.fps < kMjpegFps * 3.0, qPrintable(QString::number(m.fps)));
        QCOMPARE(m.corrupt, 0);
        server.kill();
        server.waitForFinished(3000);
    }

private:
    RtspTestServer rtsp;
};

QTEST_GUILESS_MAIN(TestStreamProbe)
#include "tst_StreamProbe.moc"
