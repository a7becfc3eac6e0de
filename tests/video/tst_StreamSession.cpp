#include "archive/RecServer.h"
#include "video/InputHeaders.h"
#include "video/RtspSeek.h"
#include "video/StreamDecoder.h"
#include "video/StreamSession.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

extern "C" {
#include <libavutil/dict.h>
}

#include <memory>

namespace {

constexpr int kTimeoutMs = 10000;

QString option(AVDictionary *options, const char *key)
{
    const AVDictionaryEntry *entry = av_dict_get(options, key, nullptr, 0);
    return entry ? QString::fromUtf8(entry->value) : QStringLiteral("<unset>");
}

// A device that records the first request a client sends and never answers.
class RequestRecorder : public QTcpServer
{
public:
    QByteArray request;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { request += socket->readAll(); });
    }
};

std::unique_ptr<StreamDecoder> makeDecoder(const QString &url)
{
    StreamDecoder::Options options;
    options.url = url;
    return std::make_unique<StreamDecoder>(options);
}

} // namespace

// What a session asks of FFmpeg and of the device: the demuxer options of
// each transport, the archive start point, and the request headers a device
// really receives (user agent, the recording service's bearer token).
class TestStreamSession : public QObject
{
    Q_OBJECT
private slots:
    void transportOptions_data();
    void transportOptions();
    void archiveStart_data();
    void archiveStart();
    void sessionsKeepAnalysedPackets_data();
    void sessionsKeepAnalysedPackets();
    void stockFfmpegHasNoClockOption();
    void devicesSeeUserAgent_data();
    void devicesSeeUserAgent();
    void recordingServiceGetsBearerToken();
};

void TestStreamSession::transportOptions_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("tcp");
    QTest::addColumn<QString>("udp");
    QTest::newRow("rtsp_transport") << QByteArray("rtsp_transport") << "tcp" << "udp";
    QTest::newRow("rtsp_flags") << QByteArray("rtsp_flags") << "prefer_tcp" << "prefer_tcp";
    // FFmpeg 5.1 has no "stimeout": the socket time-out is "timeout" in µs.
    QTest::newRow("timeout") << QByteArray("timeout") << "15000000" << "15000000";
    QTest::newRow("stimeout") << QByteArray("stimeout") << "<unset>" << "<unset>";
    QTest::newRow("fflags") << QByteArray("fflags") << "nobuffer+genpts" << "nobuffer+discardcorrupt+genpts";
    QTest::newRow("reorder_queue_size") << QByteArray("reorder_queue_size") << "0" << "64";
    QTest::newRow("max_delay") << QByteArray("max_delay") << "<unset>" << "500000";
    QTest::newRow("buffer_size") << QByteArray("buffer_size") << "<unset>" << "4194304";
    QTest::newRow("analyzeduration") << QByteArray("analyzeduration") << "1500000" << "1500000";
    QTest::newRow("probesize") << QByteArray("probesize") << "1000000" << "1000000";
    QTest::newRow("user_agent") << QByteArray("user_agent") << "ORV.CAM Viewer" << "ORV.CAM Viewer";
}

void TestStreamSession::transportOptions()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, tcp);
    QFETCH(QString, udp);
    AVDictionary *overTcp = StreamSession::rtspOptions(true);
    AVDictionary *overUdp = StreamSession::rtspOptions(false);
    QCOMPARE(option(overTcp, key.constData()), tcp);
    QCOMPARE(option(overUdp, key.constData()), udp);
    av_dict_free(&overTcp);
    av_dict_free(&overUdp);
}

void TestStreamSession::archiveStart_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<bool>("clockOption");
    QTest::addColumn<QString>("playbackClock");
    QTest::addColumn<QString>("initialPause");
    QTest::addColumn<bool>("seek");
    const QString clock = QStringLiteral("20240105T101500Z");
    QTest::newRow("live") << qint64(0) << QString() << false << "<unset>" << "<unset>" << false;
    QTest::newRow("offset and clock, build with playback_clock")
        << qint64(30) << clock << true << clock << "<unset>" << false;
    QTest::newRow("offset and clock, stock build") << qint64(30) << clock << false << "<unset>" << "1" << true;
    QTest::newRow("clock at the start, stock build") << qint64(0) << clock << false << "<unset>" << "<unset>" << false;
    QTest::newRow("offset only") << qint64(30) << QString() << true << "<unset>" << "1" << true;
}

void TestStreamSession::archiveStart()
{
    QFETCH(qint64, offset);
    QFETCH(QString, clock);
    QFETCH(bool, clockOption);
    QFETCH(QString, playbackClock);
    QFETCH(QString, initialPause);
    QFETCH(bool, seek);
    bool seekAfterOpen = !seek;
    AVDictionary *options =
        StreamSession::inputOptions(true, true, offset, clock, clockOption, &seekAfterOpen);
    QCOMPARE(option(options, "playback_clock"), playbackClock);
    QCOMPARE(option(options, "initial_pause"), initialPause);
    QCOMPARE(seekAfterOpen, seek);
    QCOMPARE(option(options, "rtsp_transport"), QStringLiteral("tcp"));
    av_dict_free(&options);
}

void TestStreamSession::sessionsKeepAnalysedPackets_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("playback");
    QTest::addColumn<QString>("fflags");
    QTest::addColumn<QString>("fpsProbe");
    QTest::addColumn<QString>("tsProbe");
    // What the analysis reads goes on to the decoder: a live stream would
    // otherwise lose its first key frame, an archive or a paced file its
    // first seconds. A live analysis stops at the first frames.
    QTest::newRow("live tcp") << true << false << "genpts" << "0" << "1";
    QTest::newRow("live udp") << false << false << "discardcorrupt+genpts" << "0" << "1";
    QTest::newRow("playback tcp") << true << true << "genpts" << "<unset>" << "<unset>";
    QTest::newRow("playback udp") << false << true << "discardcorrupt+genpts" << "<unset>" << "<unset>";
}

void TestStreamSession::sessionsKeepAnalysedPackets()
{
    QFETCH(bool, tcp);
    QFETCH(bool, playback);
    QFETCH(QString, fflags);
    QFETCH(QString, fpsProbe);
    QFETCH(QString, tsProbe);
    bool seek = true;
    AVDictionary *options = StreamSession::inputOptions(tcp, playback, 0, QString(), false, &seek);
    QCOMPARE(option(options, "fflags"), fflags);
    QCOMPARE(option(options, "fpsprobesize"), fpsProbe);
    QCOMPARE(option(options, "max_ts_probe"), tsProbe);
    QVERIFY(!seek);
    // The rest of the transport's set stays.
    QCOMPARE(option(options, "rtsp_transport"),
             tcp ? QStringLiteral("tcp") : QStringLiteral("udp"));
    QCOMPARE(option(options, "analyzeduration"), QStringLiteral("1500000"));
    av_dict_free(&options);
}

void TestStreamSession::stockFfmpegHasNoClockOption()
{
    QVERIFY(!rtspseek::hasClockOption());
}

void TestStreamSession::devicesSeeUserAgent_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("rtsp") << "rtsp" << QByteArray("OPTIONS ");
    QTest::newRow("http") << "http" << QByteArray("GET ");
}

void TestStreamSession::devicesSeeUserAgent()
{
    QFETCH(QString, scheme);
    QFETCH(QByteArray, method);
    RequestRecorder device;
    QVERIFY(device.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    auto decoder = makeDecoder(QStringLiteral("%1://127.0.0.1:%2/video").arg(scheme).arg(device.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(device.request.contains("\r\n\r\n"), kTimeoutMs);
    QVERIFY2(device.request.startsWith(method), device.request.constData());
    QVERIFY2(device.request.contains("\r\nUser-Agent: ORV.CAM Viewer\r\n"), device.request.constData());
    decoder->stopFlag = true;
}

void TestStreamSession::recordingServiceGetsBearerToken()
{
    RequestRecorder service;
    QVERIFY(service.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    RecServer::setServicePort(service.serverPort());
    RecServer::setToken("t0ken");
    InputHeaders::install(&RecServer::playHeaders);
    auto decoder = makeDecoder(QStringLiteral("http://127.0.0.1:%1/api/play?cam=a%2F1").arg(service.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(service.request.contains("\r\n\r\n"), kTimeoutMs);
    QVERIFY2(service.request.contains("\r\nAuthorization: Bearer t0ken\r\n"), service.request.constData());
    decoder->stopFlag = true;
    decoder.reset();

    // Any other address never gets the token.
    RequestRecorder other;
    QVERIFY(other.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    auto elsewhere = makeDecoder(QStringLiteral("http://127.0.0.2:%1/api/play").arg(other.serverPort()));
    QTRY_VERIFY_WITH_TIMEOUT(other.request.contains("\r\n\r\n"), kTimeoutMs);
    QVERIFY(!other.request.contains("Authorization"));
    elsewhere->stopFlag = true;
    RecServer::setToken(QByteArray());
    InputHeaders::install(nullptr);
}

QTEST_GUILESS_MAIN(TestStreamSession)
#include "tst_StreamSession.moc"
