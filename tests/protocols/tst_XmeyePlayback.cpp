// XMeye archive playback end to end: the fake recorder streams a wrapped
// elementary stream, the source is read through FrameSource::readCb by
// FFmpeg's raw demuxer as the decoder does.
#include "common/OffThread.h"
#include "fakes/FakeXmeyeRecorder.h"
#include "fakes/MediaFixture.h"
#include "protocols/FrameSource.h"
#include "protocols/XmeyePlayback.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferSize = 65536;
constexpr int kHeaderWaitMs = 15000;
constexpr int kWaitMs = 60000;
constexpr int kSeconds = 2;
constexpr int64_t kSecondUs = 1000000;
const QString kUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("admin");
const QString kPasswordHash = QStringLiteral("6QNMIQGe"); // worked out from the MD5 by hand
const qint64 kFrom = 1709632800;                          // 2024-03-05 10:00 UTC
const qint64 kTo = kFrom + 3600;

struct Outcome {
    bool started = false;
    QString error;
    bool header = false;
    QString codec;
    int fps = 0;
    QSize size;
    int packets = 0;
};

// Opens the source's bytes with the demuxer it names, as the decoder does.
void demux(FrameSource &source, Outcome *outcome)
{
    outcome->codec = source.codec();
    outcome->fps = source.fps();
    AVFormatContext *format = avformat_alloc_context();
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    AVIOContext *io = avio_alloc_context(buffer, kIoBufferSize, 0, &source, &FrameSource::readCb,
                                         nullptr, nullptr);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    av_dict_set_int(&options, "framerate", source.fps(), 0);
    const AVInputFormat *input = av_find_input_format(outcome->codec.toLatin1().constData());
    if (avformat_open_input(&format, "", input, &options) >= 0 &&
        avformat_find_stream_info(format, nullptr) >= 0) {
        const AVCodecParameters *par = format->streams[0]->codecpar;
        outcome->size = QSize(par->width, par->height);
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            ++outcome->packets;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    av_dict_free(&options);
    avformat_close_input(&format);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

QString url(quint16 port, const QString &password = kPassword)
{
    return QStringLiteral("xmeye://%1:%2@127.0.0.1:%3/archive/3?from=%4&to=%5")
        .arg(kUser, password)
        .arg(port)
        .arg(kFrom)
        .arg(kTo);
}

QString localText(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QJsonObject parameterOf(const FakeXmeyeRecorder::Message &message)
{
    return message.json.value("OPPlayBack").toObject().value("Parameter").toObject();
}

// A key frame, then inter frames of frameBytes each up to total bytes.
QByteArray bulkMedia(int frameBytes, int total, qint64 *payload)
{
    QByteArray media("\x00\x00\x01\xFC\x02\x19\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00K", 17);
    *payload = 1;
    QByteArray inter(8, '\0');
    inter[2] = 1;
    inter[3] = char(0xFD);
    qToLittleEndian<quint32>(quint32(frameBytes), reinterpret_cast<uchar *>(inter.data()) + 4);
    const QByteArray frame = inter + QByteArray(frameBytes, 'x');
    while (media.size() < total) {
        media += frame;
        *payload += frameBytes;
    }
    return media;
}

} // namespace

Q_DECLARE_METATYPE(FakeXmeyeRecorder::Ending)

class tst_XmeyePlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void plays_data();
    void plays();
    void startTexts_data();
    void startTexts();
    void keepAliveAndSilenceByTheClock();
    void unreadSourceHoldsAtTheBound();
    void fullSourceIsDestroyedPromptly();

private:
    QTemporaryDir dir;
    QByteArray h264;
    QByteArray hevc;
    int h264Frames = 0;
    int hevcFrames = 0;
    std::unique_ptr<FakeXmeyeRecorder> fake;
};

void tst_XmeyePlayback::initTestCase()
{
    QVERIFY(dir.isValid());
    for (bool isHevc : {false, true}) {
        const QString path = dir.filePath(isHevc ? "clip.hevc" : "clip.h264");
        QString error;
        MediaFixture::Clip clip;
        clip.seconds = kSeconds;
        if (isHevc)
            clip.codec = QStringLiteral("libx265");
        QVERIFY2(MediaFixture::writeClip(path, isHevc ? "hevc" : "h264", clip, &error),
                 qPrintable(error));
        QVERIFY2(FakeXmeyeRecorder::wrapElementary(path, isHevc, 25, isHevc ? &hevc : &h264,
                                                   isHevc ? &hevcFrames : &h264Frames, &error),
                 qPrintable(error));
    }
    QCOMPARE(h264Frames, kSeconds * 25);
}

void tst_XmeyePlayback::init()
{
    fake = std::make_unique<FakeXmeyeRecorder>();
    fake->user = kUser;
    fake->passwordHash = kPasswordHash;
    fake->files = {{"/idea0/2024-03-05/001.h264", localText(kFrom - 60), localText(kFrom + 600)},
                   {"/idea0/2024-03-05/002.h264", localText(kFrom + 600), localText(kTo)}};
    QVERIFY(fake->listen());
}

void tst_XmeyePlayback::plays_data()
{
    QTest::addColumn<bool>("isHevc");
    QTest::addColumn<bool>("byTime");
    QTest::addColumn<FakeXmeyeRecorder::Ending>("ending");
    QTest::newRow("H.264 by time, ends with an empty 1426")
        << false << true << FakeXmeyeRecorder::Ending::EmptyMedia;
    QTest::newRow("HEVC by time") << true << true << FakeXmeyeRecorder::Ending::EmptyMedia;
    QTest::newRow("by name when by time is refused")
        << false << false << FakeXmeyeRecorder::Ending::EmptyMedia;
    QTest::newRow("ends with a failing 1421")
        << false << true << FakeXmeyeRecorder::Ending::FailedStart;
}

void tst_XmeyePlayback::plays()
{
    QFETCH(bool, isHevc);
    QFETCH(bool, byTime);
    fake->media = isHevc ? hevc : h264;
    fake->acceptByTime = byTime;
    QFETCH(FakeXmeyeRecorder::Ending, ending);
    fake->ending = ending;

    std::unique_ptr<FrameSource> source = FrameSource::create(url(fake->port()));
    QVERIFY(dynamic_cast<Xmeye::Playback *>(source.get()));
    std::atomic<bool> stop{false};
    Outcome outcome;
    QVERIFY(runOffThread(
        [&] {
            outcome.started = source->start(url(fake->port()), &stop, &outcome.error);
            outcome.header = outcome.started && source->waitHeader(kHeaderWaitMs, &stop);
            if (outcome.header)
                demux(*source, &outcome);
        },
        kWaitMs));
    QVERIFY2(outcome.started, qPrintable(outcome.error));
    QVERIFY(outcome.header);
    QCOMPARE(outcome.codec, isHevc ? QStringLiteral("hevc") : QStringLiteral("h264"));
    QCOMPARE(outcome.fps, 25);
    QCOMPARE(outcome.size, QSize(320, 240));
    // Every frame, drained before the end was reported.
    QCOMPARE(outcome.packets, isHevc ? hevcFrames : h264Frames);

    // The listing connection is gone; the main one stays until destruction.
    QTRY_COMPARE(fake->openConnections(), 1);
    const QVector<FakeXmeyeRecorder::Message> claims = fake->messages(1424);
    QCOMPARE(claims.size(), byTime ? 1 : 2);
    QCOMPARE(parameterOf(claims[0]).value("PlayMode").toString(), QStringLiteral("ByTime"));
    const FakeXmeyeRecorder::Message claimed = claims.last();
    QCOMPARE(claimed.connection, 0);
    QCOMPARE(claimed.json.value("OPPlayBack").toObject().value("StartTime").toString(),
             localText(kFrom));
    QCOMPARE(claimed.json.value("OPPlayBack").toObject().value("EndTime").toString(),
             localText(kTo));
    const QJsonObject parameter = parameterOf(claimed);
    QCOMPARE(parameter, (QJsonObject{{"Channel", 2},
                                     {"PlayMode", byTime ? "ByTime" : "ByName"},
                                     {"FileName", byTime ? "" : "/idea0/2024-03-05/001.h264"},
                                     {"StreamType", 0},
                                     {"Value", 0},
                                     {"TransMode", "TCP"}}));
    if (!byTime) {
        // The file was named over a second connection, asked for the interval.
        const QVector<FakeXmeyeRecorder::Message> queries = fake->messages(1440);
        QCOMPARE(queries.size(), 1);
        QCOMPARE(queries[0].connection, 1);
        const QJsonObject query = queries[0].json.value("OPFileQuery").toObject();
        QCOMPARE(query.value("BeginTime").toString(), localText(kFrom));
        QCOMPARE(query.value("EndTime").toString(), localText(kTo));
    }
    QVector<FakeXmeyeRecorder::Message> plays = fake->messages(1420);
    QCOMPARE(plays.size(), 1);
    QCOMPARE(plays[0].json.value("OPPlayBack").toObject().value("Action").toString(),
             QStringLiteral("Start"));

    source.reset();
    // Stop, made from the claimed request.
    QTRY_COMPARE(fake->messages(1420).size(), 2);
    const FakeXmeyeRecorder::Message stopMessage = fake->messages(1420).last();
    QJsonObject expected = claimed.json;
    QJsonObject play = expected.value("OPPlayBack").toObject();
    play.insert("Action", "Stop");
    expected.insert("OPPlayBack", play);
    QCOMPARE(stopMessage.json, expected);
    QTRY_COMPARE(fake->openConnections(), 0);
}

void tst_XmeyePlayback::startTexts_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("files");
    QTest::addColumn<int>("byNameRet");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("claims");
    QTest::newRow("refused login") << "wrong" << true << 100 << "XMeye: неверный пароль" << 0;
    QTest::newRow("nothing recorded from then")
        << kPassword << false << 100 << "XMeye: нет записи с этого момента" << 1;
    QTest::newRow("the named file refused")
        << kPassword << true << 109 << "XMeye: устройство отказало в воспроизведении (109)" << 2;
}

void tst_XmeyePlayback::startTexts()
{
    QFETCH(QString, password);
    QFETCH(bool, files);
    QFETCH(int, byNameRet);
    QFETCH(QString, error);
    fake->acceptByTime = false;
    fake->claimByNameRet = byNameRet;
    if (!files)
        fake->files.clear();
    auto source = std::make_unique<Xmeye::Playback>();
    std::atomic<bool> stop{false};
    QString text;
    bool started = true;
    runOffThread([&] { started = source->start(url(fake->port(), password), &stop, &text); },
                 kWaitMs);
    QVERIFY(!started);
    QCOMPARE(text, error);
    QTEST(int(fake->messages(1424).size()), "claims");
    const int before = fake->messages().size();
    source.reset();
    // Nothing more goes to the device: no claim succeeded, so no Stop.
    QTRY_COMPARE(fake->openConnections(), 0);
    QCOMPARE(fake->messages().size(), before);
    QVERIFY(fake->messages(1420).isEmpty());
}

void tst_XmeyePlayback::keepAliveAndSilenceByTheClock()
{
    fake->media = h264.left(h264.size() / 2);
    fake->ending = FakeXmeyeRecorder::Ending::Silence;
    fake->aliveInterval = 5;
    std::atomic<int64_t> clock{0};
    Xmeye::Playback source([&clock] { return clock.load(); });
    std::atomic<bool> stop{false};
    QString error;
    bool ready = false;
    runOffThread(
        [&] {
            ready = source.start(url(fake->port()), &stop, &error) &&
                    source.waitHeader(kHeaderWaitMs, &stop);
        },
        kWaitMs);
    QVERIFY2(ready, qPrintable(error));
    QVERIFY(fake->messages(1006).isEmpty());

    // More than the alive interval: a keep-alive after the next receive attempt.
    clock = 6 * kSecondUs;
    QTRY_COMPARE(fake->messages(1006).size(), 1);
    QCOMPARE(fake->messages(1006)[0].json,
             (QJsonObject{{"Name", "KeepAlive"}, {"SessionID", "0x0000001A"}}));
    // The device stays silent; 20 s after its last message the stream ends,
    // keep-alives or not. What was queued is still read first.
    clock = 27 * kSecondUs;
    QTRY_VERIFY(fake->messages(1006).size() >= 2);
    qint64 total = 0;
    int last = 0;
    runOffThread(
        [&] {
            std::vector<uint8_t> buffer(kIoBufferSize);
            while ((last = source.read(buffer.data(), kIoBufferSize, &stop)) > 0)
                total += last;
        },
        kWaitMs);
    QCOMPARE(last, AVERROR_EOF);
    QVERIFY(total > 0);
}

void tst_XmeyePlayback::unreadSourceHoldsAtTheBound()
{
    qint64 payload = 0;
    fake->media = bulkMedia(60000, 24 * 1024 * 1024, &payload);
    fake->aliveInterval = 5;
    std::atomic<int64_t> clock{0};
    auto source = std::make_unique<Xmeye::Playback>([&clock] { return clock.load(); });
    std::atomic<bool> stop{false};
    QString error;
    bool started = false;
    runOffThread([&] { started = source->start(url(fake->port()), &stop, &error); }, kWaitMs);
    QVERIFY2(started, qPrintable(error));

    // Nobody reads: the queue fills to its bound and stays there, the rest
    // waits at the device.
    QTRY_VERIFY_WITH_TIMEOUT(source->queued() > ByteRing::kDefaultLimit, kWaitMs);
    QVERIFY(source->queued() <= ByteRing::kDefaultLimit + 65536);
    QVERIFY(fake->mediaSent() < fake->media.size());
    // The full queue keeps the device alive and is not its silence.
    clock = 30 * kSecondUs;
    QTRY_COMPARE(fake->messages(1006).size(), 1);
    QVERIFY(source->queued() <= ByteRing::kDefaultLimit + 65536);

    // Read now: everything arrives, the queue never ended for the wait.
    qint64 total = 0;
    int last = 0;
    QVERIFY(runOffThread(
        [&] {
            std::vector<uint8_t> buffer(kIoBufferSize);
            while ((last = source->read(buffer.data(), kIoBufferSize, &stop)) > 0)
                total += last;
        },
        kWaitMs));
    QCOMPARE(last, AVERROR_EOF);
    QCOMPARE(total, payload);
}

void tst_XmeyePlayback::fullSourceIsDestroyedPromptly()
{
    qint64 payload = 0;
    fake->media = bulkMedia(60000, 24 * 1024 * 1024, &payload);
    auto source = std::make_unique<Xmeye::Playback>();
    std::atomic<bool> stop{false};
    QString error;
    bool started = false;
    runOffThread([&] { started = source->start(url(fake->port()), &stop, &error); }, kWaitMs);
    QVERIFY2(started, qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(source->queued() > ByteRing::kDefaultLimit, kWaitMs);
    // The reader leaves its wait for room at once; a hang shows as a miss.
    QVERIFY(runOffThread([&] { source.reset(); }, kHeaderWaitMs));
    QTRY_COMPARE(fake->messages(1420).size(), 2);
    QCOMPARE(fake->messages(1420).last().json.value("OPPlayBack").toObject().value("Action"),
             QJsonValue("Stop"));
}

QTEST_GUILESS_MAIN(tst_XmeyePlayback)
#include "tst_XmeyePlayback.moc"
