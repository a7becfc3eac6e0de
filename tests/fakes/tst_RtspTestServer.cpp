#include "fakes/RtspTestServer.h"

#include <QProcess>
#include <QTcpSocket>
#include <QtTest>

namespace {

constexpr int kProbeTimeoutMs = 90000;
const QString kRtspTimeoutUs = QStringLiteral("30000000");
// Enough to see every stream's parameters; the default analysis takes seconds.
const QString kAnalyzeUs = QStringLiteral("300000");

struct Probe {
    bool ok = false;
    QStringList streams; // "codec,width,height" or "codec" per stream
    QString output;
};

// What an independent client (the ffprobe tool) reads from an address.
Probe ffprobe(const QString &url, const QString &transport = QStringLiteral("tcp"))
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
                   transport, QStringLiteral("-timeout"), kRtspTimeoutUs,
                   QStringLiteral("-analyzeduration"), kAnalyzeUs, QStringLiteral("-show_entries"),
                   QStringLiteral("stream=codec_name,width,height"), QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), url});
    Probe probe;
    if (!process.waitForFinished(kProbeTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        probe.output = QStringLiteral("ffprobe did not finish");
        return probe;
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    probe.output = out + QString::fromUtf8(process.readAllStandardError());
    probe.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        probe.streams << line.trimmed().remove(QRegularExpression(QStringLiteral(",+$")));
    probe.streams.sort();
    return probe;
}

bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(1000);
}

} // namespace

// The RTSP peer other tests rely on: every mount plays what it promises to a
// client that is not ours, auth is enforced, and stop/restart behave like a
// camera leaving and coming back.
class TestRtspTestServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void mounts_data();
    void mounts();
    void authRequired();
    void udp();
    void stopAndRestart();
    void crashIsCountedAndRecovered();

    // Recording mounts.
    void recordingEnds_data();
    void recordingEnds();

private:
    RtspTestServer server_;
};

void TestRtspTestServer::initTestCase()
{
    QString why;
    QVERIFY2(server_.start(&why), qPrintable(why));
    QVERIFY(server_.port() != 0);
}

void TestRtspTestServer::mounts_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QStringList>("streams");

    QTest::newRow("h264") << "/h264" << QStringList{"h264,640,360"};
    QTest::newRow("h264aac") << "/h264aac" << QStringList{"aac", "h264,640,360"};
    QTest::newRow("hevc") << "/hevc" << QStringList{"hevc,640,360"};
    QTest::newRow("audio") << "/audio" << QStringList{"aac"};
}

void TestRtspTestServer::mounts()
{
    QFETCH(QString, mount);
    QFETCH(QStringList, streams);
    const Probe probe = ffprobe(server_.url(mount));
    QVERIFY2(probe.ok, qPrintable(probe.output));
    QCOMPARE(probe.streams, streams);
}

void TestRtspTestServer::authRequired()
{
    const Probe anonymous = ffprobe(server_.url(QStringLiteral("/auth")));
    QVERIFY(!anonymous.ok);
    QVERIFY2(anonymous.output.contains(QLatin1String("401")), qPrintable(anonymous.output));

    const Probe wrong = ffprobe(
        server_.url(QStringLiteral("/auth"), RtspTestServer::kUser, QStringLiteral("wrong")));
    QVERIFY(!wrong.ok);

    const Probe right = ffprobe(
        server_.url(QStringLiteral("/auth"), RtspTestServer::kUser, RtspTestServer::kPassword));
    QVERIFY2(right.ok, qPrintable(right.output));
    QCOMPARE(right.streams, QStringList{"h264,640,360"});
}

void TestRtspTestServer::udp()
{
    const Probe probe = ffprobe(server_.url(QStringLiteral("/h264aac")), QStringLiteral("udp"));
    QVERIFY2(probe.ok, qPrintable(probe.output));
    QCOMPARE(probe.streams, (QStringList{"aac", "h264,640,360"}));
}

void TestRtspTestServer::stopAndRestart()
{
    const quint16 port = server_.port();
    server_.stop();
    QVERIFY(!server_.isRunning());
    QVERIFY(!answers(port));

    QString why;
    QVERIFY2(server_.restart(&why), qPrintable(why));
    QCOMPARE(server_.port(), port);
    const Probe probe = ffprobe(server_.url(QStringLiteral("/h264")));
    QVERIFY2(probe.ok, qPrintable(probe.output));
}

void TestRtspTestServer::crashIsCountedAndRecovered()
{
    QCOMPARE(server_.crashes(), 0);
    // The abort GStreamer itself was seen to raise under load.
    const int killed = QProcess::execute(
        QStringLiteral("pkill"),
        {QStringLiteral("-ABRT"), QStringLiteral("-f"),
         QStringLiteral("rtsp_server.py --serve --port %1").arg(server_.port())});
    QCOMPARE(killed, 0);
    QTRY_COMPARE_WITH_TIMEOUT(server_.crashes(), 1, kProbeTimeoutMs);
    QVERIFY(server_.isRunning());
    // Counted only once the server listens again: a client may go on at once.
    QVERIFY(answers(server_.port()));
    const Probe probe = ffprobe(server_.url(QStringLiteral("/h264")));
    QVERIFY2(probe.ok, qPrintable(probe.output));
}

void TestRtspTestServer::recordingEnds_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("query");
    QTest::newRow("dahua") << "/cam/playback"
                           << "?channel=1&subtype=0&starttime=2024_01_15_08_30_00"
                              "&endtime=2024_01_15_23_59_59";
    QTest::newRow("hikvision") << "/Streaming/tracks/101"
                               << "?starttime=20240115T083000Z&endtime=20240115T235959Z";
}

// A playback address plays for a few seconds and ends by itself for a client
// that is not ours, and the address it asked for is logged with its query.
void TestRtspTestServer::recordingEnds()
{
    QFETCH(QString, mount);
    QFETCH(QString, query);
    RtspTestServer recorder;
    recorder.addRecordingMount(mount);
    QString why;
    QVERIFY2(recorder.start(&why), qPrintable(why));
    const QString url = recorder.url(mount) + query;

    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
                  QStringLiteral("tcp"), QStringLiteral("-timeout"), kRtspTimeoutUs,
                  QStringLiteral("-i"), url, QStringLiteral("-f"), QStringLiteral("null"),
                  QStringLiteral("-")});
    const bool ended = ffmpeg.waitForFinished(kProbeTimeoutMs);
    if (!ended) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
    }
    QVERIFY2(ended, "the recording did not end");
    QVERIFY2(ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0,
             ffmpeg.readAllStandardError().constData());
    QCOMPARE(recorder.requests(), QStringList{url});
}

QTEST_GUILESS_MAIN(TestRtspTestServer)
#include "tst_RtspTestServer.moc"
