#include "fakes/FileFrameSource.h"
#include "fakes/MediaFixture.h"
#include "protocols/EverfocusLive.h"
#include "protocols/EverfocusPlayback.h"
#include "protocols/FrameSource.h"
#include "protocols/HiChipPlayback.h"
#include "protocols/XmeyePlayback.h"

#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferSize = 65536;
constexpr int kReadSize = 4096;
// A blocked read must notice the stop flag within its wait step (100 ms);
// this is only the bound past which the test calls it a hang.
constexpr int kStopNoticeMs = 2000;

QString implementation(const FrameSource *source)
{
    if (!source)
        return QStringLiteral("null");
    if (dynamic_cast<const Xmeye::Playback *>(source))
        return QStringLiteral("Xmeye::Playback");
    if (dynamic_cast<const HiChip::Playback *>(source))
        return QStringLiteral("HiChip::Playback");
    if (dynamic_cast<const Everfocus::Live *>(source))
        return QStringLiteral("Everfocus::Live");
    if (dynamic_cast<const Everfocus::Playback *>(source))
        return QStringLiteral("Everfocus::Playback");
    return QStringLiteral("other");
}

// Demuxes a source the way a stream session does: an AVIOContext over
// readCb, the input format named by codec(), only "framerate" as option.
// Returns the number of video packets read until the end, or -1.
int demuxThroughCustomIo(FrameSource &source, QString *codecName)
{
    AVFormatContext *format = avformat_alloc_context();
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    AVIOContext *io = avio_alloc_context(buffer, kIoBufferSize, 0, &source, &FrameSource::readCb,
                                         nullptr, nullptr);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "framerate", QByteArray::number(source.fps()).constData(), 0);
    const AVInputFormat *input = av_find_input_format(source.codec().toLatin1().constData());
    int packets = -1;
    if (input && avformat_open_input(&format, "", input, &options) >= 0 &&
        avformat_find_stream_info(format, nullptr) >= 0) {
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            *codecName =
                QString::fromLatin1(avcodec_get_name(format->streams[video]->codecpar->codec_id));
            packets = 0;
            AVPacket *packet = av_packet_alloc();
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == video)
                    ++packets;
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
    }
    av_dict_free(&options);
    // Teardown order of the calling contract: input, I/O buffer, I/O context.
    avformat_close_input(&format);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
    return packets;
}

} // namespace

class TestFrameSource : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void factory_data();
    void factory();
    void everfocusAddressChecks_data();
    void everfocusAddressChecks();
    void testFactoryComesFirst();
    void readCbDeliversWholeFile();
    void customIoDemux_data();
    void customIoDemux();
    void stopEndsBlockedRead();
    void silentSourceTimesOut();
    void waitHeaderHonoursStop();

private:
    QTemporaryDir dir_;
    QString nut_;
};

void TestFrameSource::initTestCase()
{
    QVERIFY(dir_.isValid());
    nut_ = dir_.filePath(QStringLiteral("clip.nut"));
    QString why;
    QVERIFY2(MediaFixture::writeVideo(nut_, QStringLiteral("nut"), 2, &why), qPrintable(why));
}

void TestFrameSource::cleanup()
{
    FrameSource::setFactoryForTest(nullptr);
}

void TestFrameSource::factory_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("made");
    QTest::addColumn<bool>("pseudo");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("title");

    QTest::newRow("rtsp") << "rtsp://127.0.0.1:554/h264"
                          << "null" << false << false << "";
    QTest::newRow("http") << "http://127.0.0.1/video.cgi"
                          << "null" << false << false << "";
    QTest::newRow("file") << "/tmp/clip.mp4"
                          << "null" << false << false << "";
    QTest::newRow("empty") << ""
                           << "null" << false << false << "";
    // TRASSIR and ЕЦХД resolve to RTSP/HTTP; they are not frame sources.
    QTest::newRow("trassir") << "trassir://127.0.0.1:8080/live/1"
                             << "null" << false << false << "";
    QTest::newRow("echd") << "echd://127.0.0.1/live/1"
                          << "null" << false << false << "";
    QTest::newRow("xmeye") << "xmeye://u:p@127.0.0.1:34567/archive/1?from=1"
                           << "Xmeye::Playback" << true << false << "XMeye";
    QTest::newRow("xmeye capitals") << "XMEYE://127.0.0.1:34567/archive/1"
                                    << "null" << false << false << "";
    QTest::newRow("hichip") << "hichip://127.0.0.1/archive/1"
                            << "HiChip::Playback" << true << false << "CamHi";
    QTest::newRow("everfocus live") << "everfocus://u:p@127.0.0.1:37777/live/3"
                                    << "Everfocus::Live" << true << true << "EverFocus";
    QTest::newRow("everfocus archive") << "everfocus://127.0.0.1:37777/archive/3?from=1"
                                       << "Everfocus::Playback" << true << false << "EverFocus";
    QTest::newRow("everfocus live without slash")
        << "everfocus://127.0.0.1:37777/live"
        << "Everfocus::Playback" << true << false << "EverFocus";
}

void TestFrameSource::factory()
{
    QFETCH(QString, url);
    QFETCH(QString, made);
    QFETCH(bool, pseudo);
    QFETCH(bool, live);
    QFETCH(QString, title);

    QCOMPARE(implementation(FrameSource::create(url).get()), made);
    QCOMPARE(FrameSource::isPseudo(url), pseudo);
    QCOMPARE(FrameSource::isLive(url), live);
    if (pseudo)
        QCOMPARE(FrameSource::title(url), title);
}

// The EverFocus sources refuse a bad address in start, before any
// connection, with their own texts.
void TestFrameSource::everfocusAddressChecks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("error");

    QTest::newRow("live channel 33") << "everfocus://127.0.0.1/live/33"
                                     << "EverFocus: канал 33 вне 1–32";
    QTest::newRow("live channel 0") << "everfocus://127.0.0.1/live/0"
                                    << "EverFocus: канал 0 вне 1–32";
    QTest::newRow("live without a number") << "everfocus://127.0.0.1/live/one"
                                           << "EverFocus: канал 0 вне 1–32";
    QTest::newRow("archive without from") << "everfocus://127.0.0.1/archive/1"
                                          << "EverFocus: неверный адрес архива";
    QTest::newRow("archive from 0") << "everfocus://127.0.0.1/archive/1?from=0&to=5"
                                    << "EverFocus: неверный адрес архива";
    QTest::newRow("archive channel 33") << "everfocus://127.0.0.1/archive/33?from=1&to=5"
                                        << "EverFocus: неверный адрес архива";
}

void TestFrameSource::everfocusAddressChecks()
{
    QFETCH(QString, url);
    QFETCH(QString, error);

    std::unique_ptr<FrameSource> source = FrameSource::create(url);
    QVERIFY(source);
    QCOMPARE(source->codec(), QStringLiteral("nut"));
    QCOMPARE(source->fps(), 13);
    QCOMPARE(source->frameSize(), QSize(-1, -1));
    std::atomic<bool> stop{false};
    QString got;
    QVERIFY(!source->start(url, &stop, &got));
    QCOMPARE(got, error);
    QCOMPARE(source->stop, &stop);
}

void TestFrameSource::testFactoryComesFirst()
{
    const QString path = nut_;
    FrameSource::setFactoryForTest([path](const QString &url) -> std::unique_ptr<FrameSource> {
        if (url.startsWith(QLatin1String("xmeye://file/")))
            return std::make_unique<FileFrameSource>(path);
        return nullptr;
    });
    QVERIFY(dynamic_cast<FileFrameSource *>(
        FrameSource::create(QStringLiteral("xmeye://file/a")).get()));
    // A null answer falls through to the vendor table.
    QCOMPARE(implementation(FrameSource::create(QStringLiteral("xmeye://127.0.0.1/a")).get()),
             QStringLiteral("Xmeye::Playback"));
    QCOMPARE(implementation(FrameSource::create(QStringLiteral("rtsp://127.0.0.1/a")).get()),
             QStringLiteral("null"));
}

void TestFrameSource::readCbDeliversWholeFile()
{
    QFile file(nut_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();

    FileFrameSource source(nut_);
    std::atomic<bool> stop{false};
    QString error;
    QVERIFY2(source.start(QString(), &stop, &error), qPrintable(error));
    QVERIFY(source.waitHeader(5000, &stop));

    QByteArray got;
    uint8_t chunk[kReadSize];
    int n = 0;
    while ((n = FrameSource::readCb(&source, chunk, kReadSize)) > 0) {
        QVERIFY(n <= kReadSize);
        got.append(reinterpret_cast<const char *>(chunk), n);
    }
    QCOMPARE(n, AVERROR_EOF);
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
    QVERIFY(source.lastError().isEmpty());
}

void TestFrameSource::customIoDemux_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("codec");

    QTest::newRow("nut") << "nut"
                         << "h264";
    QTest::newRow("raw h264") << "h264"
                              << "h264";
    QTest::newRow("raw hevc") << "hevc"
                              << "hevc";
}

void TestFrameSource::customIoDemux()
{
    QFETCH(QString, format);
    QFETCH(QString, codec);

    const QString path = dir_.filePath(QStringLiteral("io.") + format);
    QString why;
    QVERIFY2(MediaFixture::writeVideo(path, format, 2, &why), qPrintable(why));

    FileFrameSource::Options options;
    options.codec = format;
    FileFrameSource source(path, options);
    std::atomic<bool> stop{false};
    QVERIFY(source.start(QString(), &stop, &why));
    QVERIFY(source.waitHeader(5000, &stop));
    QString found;
    // 2 s at 25 fps.
    QCOMPARE(demuxThroughCustomIo(source, &found), 50);
    QCOMPARE(found, codec);
}

// A device that goes quiet mid-stream: FFmpeg sits in readCb; the session's
// stop flag must get it out well before the 15 s data wait runs out.
void TestFrameSource::stopEndsBlockedRead()
{
    FileFrameSource::Options options;
    options.stallAfterBytes = 10000;
    FileFrameSource source(nut_, options);
    std::atomic<bool> stop{false};
    QString error;
    QVERIFY(source.start(QString(), &stop, &error));

    uint8_t chunk[kReadSize];
    qint64 total = 0;
    while (total < options.stallAfterBytes) {
        const int n = FrameSource::readCb(&source, chunk, kReadSize);
        QVERIFY(n > 0);
        total += n;
    }
    QCOMPARE(total, options.stallAfterBytes);

    std::promise<void> entered;
    auto blocked = std::async(std::launch::async, [&] {
        entered.set_value();
        return FrameSource::readCb(&source, chunk, kReadSize);
    });
    entered.get_future().wait();
    // Still blocked: nothing came, nobody asked to stop.
    QCOMPARE(blocked.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    stop = true;
    QCOMPARE(blocked.wait_for(std::chrono::milliseconds(kStopNoticeMs)), std::future_status::ready);
    QCOMPARE(blocked.get(), AVERROR_EOF);
}

void TestFrameSource::silentSourceTimesOut()
{
    FileFrameSource::Options options;
    options.stallAfterBytes = 0;
    options.maxWaitMs = 300;
    FileFrameSource source(nut_, options);
    std::atomic<bool> stop{false};
    QString error;
    QVERIFY(source.start(QString(), &stop, &error));
    QVERIFY(!source.waitHeader(300, &stop));
    uint8_t chunk[kReadSize];
    QCOMPARE(FrameSource::readCb(&source, chunk, kReadSize), AVERROR_EOF);
    QVERIFY(!source.lastError().isEmpty());
}

void TestFrameSource::waitHeaderHonoursStop()
{
    FileFrameSource::Options options;
    options.stallAfterBytes = 0;
    FileFrameSource source(nut_, options);
    std::atomic<bool> stop{false};
    QString error;
    QVERIFY(source.start(QString(), &stop, &error));
    auto waiting = std::async(std::launch::async, [&] { return source.waitHeader(15000, &stop); });
    stop = true;
    QCOMPARE(waiting.wait_for(std::chrono::milliseconds(kStopNoticeMs)), std::future_status::ready);
    QVERIFY(!waiting.get());
}

QTEST_GUILESS_MAIN(TestFrameSource)
#include "tst_FrameSource.moc"
