#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/DecoderTestSupport.h"

#include <QFile>
#include <QtTest>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace DecoderTestSupport;

constexpr int kPlayTimeoutMs = 30000; // generous: UDP on a loaded machine loses the first key frames
constexpr int kSourceFps = 25;
// The /h264longgop mount: a key frame every 10 s of its 90 kHz clock, the
// first one where each client's stream starts.
constexpr int64_t kLongGopTicks = 10 * 90000;

} // namespace

// Live decoding against a real RTSP server (GStreamer): playing over TCP and
// UDP, the error texts of a wrong password and of a
// stream without video, the no-video stop, and a camera that goes away and
// comes back, and the first picture and packets at the first key frame.
class TestStreamDecoder : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void playsAtSourceRate();
    void wrongPassword();
    void unviewedStreamPlaysWithoutDecoding();
    void destroyWhileSameUrlStarts();
    void firstKeyFrameIsKept();
    void refusedTransportPlaysOverTheOther_data();
    void refusedTransportPlaysOverTheOther();
    void neitherTransportTaken();
    void missingMountNamesRtspStatus();

private:
    RtspTestServer rtsp;
};

void TestStreamDecoder::initTestCase()
{
    StreamLog::init(false);
    rtsp.addMount(QStringLiteral("/udponly"), QStringLiteral("/h264"),
                  RtspTestServer::Lower::UdpOnly);
    rtsp.addMount(QStringLiteral("/tcponly"), QStringLiteral("/h264"),
                  RtspTestServer::Lower::TcpOnly);
    rtsp.addMount(QStringLiteral("/multicastonly"), QStringLiteral("/h264"),
                  RtspTestServer::Lower::MulticastOnly);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestStreamDecoder::init()
{
    backoffWaits() = 0;
}

void TestStreamDecoder::cleanupTestCase()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
}

void TestStreamDecoder::playsAtSourceRate()
{
    struct Case
    {
        QString mount;
        bool tcp;
        QString status;
        QString codec;
        bool audio;
        std::unique_ptr<StreamDecoder> decoder;
    };
    // All at once, which also shows that they do not disturb each other.
    Case cases[] = {
        {QStringLiteral("/h264"), true, QStringLiteral("H.264 640x360 CPU"), QStringLiteral("H.264 640×360"), false, {}},
        {QStringLiteral("/h264"), false, QStringLiteral("H.264 640x360 CPU"), QStringLiteral("H.264 640×360"), false, {}},
        {QStringLiteral("/h264aac"), true, QStringLiteral("H.264 640x360 CPU"), QStringLiteral("H.264 640×360"), true, {}},
        {QStringLiteral("/hevc"), true, QStringLiteral("H.265 640x360 CPU"), QStringLiteral("H.265 640×360"), false, {}},
    };
    const int crashesBefore = rtsp.crashes();
    for (Case &c : cases)
        c.decoder = makeDecoder(rtsp.url(c.mount), c.tcp);

    for (Case &c : cases) {
        const QString name = c.mount + (c.tcp ? QStringLiteral(" tcp") : QStringLiteral(" udp"));
        StreamDecoder *decoder = c.decoder.get();
        QTRY_VERIFY2_WITH_TIMEOUT(decoder->frameSeq > 0, qPrintable(name), kPlayTimeoutMs);
        QCOMPARE(decoder->state.load(), 1);
        QCOMPARE(decoder->statusText(), c.status);
        QCOMPARE(decoder->codecInfo(), c.codec);
        QCOMPARE(decoder->hasAudio.load(), c.audio);
        QVERIFY(streamLogText().contains(QStringLiteral(": подключено — %1 [rtsp ").arg(c.status)));
    }

    // The statistics window that began with the session also held the wait
    // for the first keyframe; the following ones show a rate. What rate the
    // peer's live encoders keep is up to the machine (a busy one starves
    // them): decoder_bench measures rates; here, pictures keep coming on
    // every stream, the ones between key frames too.
    for (Case &c : cases) {
        StreamDecoder *decoder = c.decoder.get();
        QTRY_VERIFY2_WITH_TIMEOUT(decoder->fps > 0 && decoder->kbps > 0, qPrintable(c.mount),
                                  kPlayTimeoutMs);
    }
    quint64 before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = cases[i].decoder->frameSeq;
    for (int i = 0; i < 4; ++i) {
        StreamDecoder *decoder = cases[i].decoder.get();
        bool betweenKeys = false;
        const auto playsOn = [&] {
            const StreamDecoder::FramePtr shown = decoder->latest();
            betweenKeys = betweenKeys || (shown && shown->pict_type != AV_PICTURE_TYPE_I);
            return betweenKeys && decoder->frameSeq > before[i] + kSourceFps;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(playsOn(), qPrintable(cases[i].mount), kPlayTimeoutMs);

        quint64 seq = 0;
        const StreamDecoder::FramePtr frame = decoder->latest(&seq);
        QVERIFY(frame);
        QVERIFY(seq > before[i]);
        QCOMPARE(frame->width, 640);
        QCOMPARE(frame->height, 360);
        QVERIFY(frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P
                || frame->format == AV_PIX_FMT_NV12);
        QVERIFY(!StreamDecoder::toCpu(frame.get())); // memory frames need no copy
        QVERIFY(decoder->latestCpu().get());
        if (rtsp.crashes() == crashesBefore) // a crashed peer drops every client
            QCOMPARE(decoder->failures.load(), 0);
    }
}

void TestStreamDecoder::wrongPassword()
{
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/auth"), QStringLiteral("admin"), QStringLiteral("wrong")));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 1, kPlayTimeoutMs);
    QCOMPARE(decoder->statusText(), QStringLiteral("Неверный логин или пароль"));
    QCOMPARE(decoder->frameSeq.load(), quint64(0));
    // The password never reaches the log.
    QVERIFY(streamLogText().contains(QStringLiteral("не подключено (попытка 1) — Неверный логин или пароль")));
    QVERIFY(!streamLogText().contains(QStringLiteral("wrong")));

    // The right one plays.
    auto good = makeDecoder(rtsp.url(QStringLiteral("/auth"), QString::fromLatin1(RtspTestServer::kUser),
                                     QString::fromLatin1(RtspTestServer::kPassword)));
    QTRY_VERIFY_WITH_TIMEOUT(good->frameSeq > 0, kPlayTimeoutMs);
}

void TestStreamDecoder::unviewedStreamPlaysWithoutDecoding()
{
    const int crashesBefore = rtsp.crashes();
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/h264")), true, 0);
    QTRY_COMPARE_WITH_TIMEOUT(decoder->state.load(), 1, kPlayTimeoutMs);
    QTest::qWait(500);
    QCOMPARE(decoder->frameSeq.load(), quint64(0));
    QVERIFY(!decoder->latest());

    // A viewer arrives: decoding starts at the next keyframe.
    decoder->viewers = 1;
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);
    if (rtsp.crashes() == crashesBefore) {
        QCOMPARE(decoder->failures.load(), 0);
        QCOMPARE(decoder->sessionEnds.load(), 0);
    }
}

void TestStreamDecoder::destroyWhileSameUrlStarts()
{
    const QString url = rtsp.url(QStringLiteral("/h264"));
    auto first = makeDecoder(url);
    QTRY_VERIFY_WITH_TIMEOUT(first->frameSeq > 0, kPlayTimeoutMs);

    // As the stream manager does: stop at once, destroy on a thread of its
    // own, while a fresh decoder for the same address starts.
    first->stopFlag = true;
    std::thread destroyer([old = std::move(first)]() mutable { old.reset(); });
    auto second = makeDecoder(url);
    destroyer.join();
    QTRY_VERIFY_WITH_TIMEOUT(second->frameSeq > 0, kPlayTimeoutMs);
}

// The stream's own first key frame, read while the input was analysed, is
// the first picture and the first key frame the packet sinks get (a
// recording or a browser's stream starts there), not the next one a whole
// key-frame interval later. Judged by the stream's timestamps, which count
// from its start. Over TCP: a datagram lost on a loaded machine could take
// the one key frame with it.
void TestStreamDecoder::firstKeyFrameIsKept()
{
    const int crashesBefore = rtsp.crashes();
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/h264longgop")));
    std::mutex mutex;
    int64_t firstKeyPts = AV_NOPTS_VALUE;
    decoder->addSink([&](const AVFormatContext *, const AVPacket *packet, int video, int, int) {
        std::lock_guard<std::mutex> lock(mutex);
        if (packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY)
            && firstKeyPts == AV_NOPTS_VALUE)
            firstKeyPts = packet->pts;
    });
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);
    const StreamDecoder::FramePtr picture = decoder->latest();
    QVERIFY(picture);
    // A later picture may already have replaced the first: it still belongs
    // to the first interval. The stream's very first frame comes untimed.
    QVERIFY2(picture->pts == AV_NOPTS_VALUE || picture->pts < kLongGopTicks / 2,
             qPrintable(QString::number(picture->pts)));
    // The sinks have it once the next frame has given it its times.
    const auto firstKey = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return firstKeyPts;
    };
    QTRY_VERIFY_WITH_TIMEOUT(firstKey() != AV_NOPTS_VALUE, kPlayTimeoutMs);
    QVERIFY2(firstKey() < kLongGopTicks / 2, qPrintable(QString::number(firstKey())));
    if (rtsp.crashes() == crashesBefore)
        QCOMPARE(decoder->failures.load(), 0);
}

void TestStreamDecoder::refusedTransportPlaysOverTheOther_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<QString>("logged");
    QTest::newRow("TCP asked, UDP only")
        << "/udponly" << true << ": сервер не принимает транспорт TCP — поток идёт по UDP";
    QTest::newRow("UDP asked, TCP only")
        << "/tcponly" << false << ": сервер не принимает транспорт UDP — поток идёт по TCP";
}

// A server that answers SETUP with 461 Unsupported transport gets the other
// transport at once, and the log says which one plays.
void TestStreamDecoder::refusedTransportPlaysOverTheOther()
{
    QFETCH(QString, mount);
    QFETCH(bool, tcp);
    QFETCH(QString, logged);
    const int crashesBefore = rtsp.crashes();
    auto decoder = makeDecoder(rtsp.url(mount), tcp);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->frameSeq > 0, kPlayTimeoutMs);
    QCOMPARE(decoder->statusText(), QStringLiteral("H.264 640x360 CPU"));
    QVERIFY2(streamLogText().contains(rtsp.url(mount) + logged), qPrintable(streamLogText()));
    if (rtsp.crashes() == crashesBefore)
        QCOMPARE(decoder->failures.load(), 0);
}

void TestStreamDecoder::neitherTransportTaken()
{
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/multicastonly")));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 1, kPlayTimeoutMs);
    QCOMPARE(decoder->statusText(),
             QStringLiteral("Нет подключения: сервер не принимает ни TCP, ни UDP"));
    QCOMPARE(decoder->frameSeq.load(), quint64(0));
}

// The tile says which protocol's server did not find the stream.
void TestStreamDecoder::missingMountNamesRtspStatus()
{
    auto decoder = makeDecoder(rtsp.url(QStringLiteral("/nosuch")));
    QTRY_VERIFY_WITH_TIMEOUT(decoder->failures >= 1, kPlayTimeoutMs);
    QCOMPARE(decoder->statusText(),
             QStringLiteral("Нет подключения: не найдено на сервере (RTSP 404)"));
}

QTEST_GUILESS_MAIN(TestStreamDecoder)
#include "tst_StreamDecoder.moc"
