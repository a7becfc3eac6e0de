// HiChip archive playback over a fake memory card: which recordings play,
// how their HX records become one NUT stream, and how damage is survived.
#include "common/OffThread.h"
#include "fakes/FakeHiChipCamera.h"
#include "fakes/HxRecording.h"
#include "fakes/MediaFixture.h"
#include "protocols/FrameSource.h"
#include "protocols/HiChip.h"
#include "protocols/HiChipPlayback.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferSize = 65536;
constexpr int kHeaderWaitMs = 15000;
constexpr int kPlayMs = 60000;
constexpr int kSeconds = 10;
constexpr int kFramesPerSecond = 25;
constexpr int kFrames = kSeconds * kFramesPerSecond;
// Destruction must not wait out a download; past this it is called a hang.
constexpr int kQuitNoticeMs = 3000;
constexpr int kPollMs = 10;
const QDate kDay(2024, 3, 15);
const QString kLogin = QStringLiteral("CamHi: неверный логин или пароль (карта памяти)");

struct Outcome {
    bool started = false;
    QString error;
    QString video;
    QSize size;
    int sampleRate = 0;
    int videoPackets = 0;
    int audioPackets = 0;
    qint64 firstVideoMs = -1;
    qint64 lastAudioMs = -1;
    qint64 maxVideoStepMs = 0;
    bool rising = true;
};

QDateTime at(const QDate &day, const QString &time)
{
    return QDateTime(day, QTime::fromString(time, QStringLiteral("hh:mm:ss")));
}

// Demuxes the source through readCb as a stream session does.
void demux(FrameSource &source, Outcome *outcome)
{
    AVFormatContext *format = avformat_alloc_context();
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferSize));
    AVIOContext *io = avio_alloc_context(buffer, kIoBufferSize, 0, &source, &FrameSource::readCb,
                                         nullptr, nullptr);
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat *input = av_find_input_format(source.codec().toLatin1().constData());
    if (avformat_open_input(&format, "", input, nullptr) >= 0 &&
        avformat_find_stream_info(format, nullptr) >= 0) {
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (video >= 0) {
            const AVCodecParameters *par = format->streams[video]->codecpar;
            outcome->video = QString::fromLatin1(avcodec_get_name(par->codec_id));
            outcome->size = QSize(par->width, par->height);
        }
        if (audio >= 0)
            outcome->sampleRate = format->streams[audio]->codecpar->sample_rate;
        qint64 last[2] = {-1, -1};
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            const bool isVideo = packet->stream_index == video;
            const qint64 ms = av_rescale_q(
                packet->pts, format->streams[packet->stream_index]->time_base, AVRational{1, 1000});
            qint64 &previous = last[isVideo ? 0 : 1];
            if (previous >= 0 && ms <= previous)
                outcome->rising = false;
            if (isVideo) {
                if (outcome->firstVideoMs < 0)
                    outcome->firstVideoMs = ms;
                else
                    outcome->maxVideoStepMs = qMax(outcome->maxVideoStepMs, ms - previous);
                ++outcome->videoPackets;
            } else {
                ++outcome->audioPackets;
                outcome->lastAudioMs = ms;
            }
            previous = ms;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

Outcome play(const QString &url)
{
    Outcome outcome;
    runOffThread(
        [&] {
            std::unique_ptr<FrameSource> source = FrameSource::create(url);
            std::atomic<bool> stop{false};
            outcome.started = source->start(url, &stop, &outcome.error);
            if (outcome.started && source->waitHeader(kHeaderWaitMs, &stop))
                demux(*source, &outcome);
        },
        kPlayMs);
    return outcome;
}

} // namespace

class TestHiChipPlayback : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void intervals_data();
    void intervals();
    void failures_data();
    void failures();
    void destroyWhileNobodyReads();
    void heldFramesCappedAtRingSize();

private:
    QByteArray hx(const HxRecording::Knobs &knobs = HxRecording::Knobs(), bool hevc = false) const;

    QTemporaryDir dir_;
    QVector<QByteArray> h264_;
    QVector<QByteArray> hevc_;
    QByteArray alaw_;
};

void TestHiChipPlayback::initTestCase()
{
    QVERIFY(dir_.isValid());
    QString why;
    const QString h264 = dir_.filePath(QStringLiteral("clip.h264"));
    const QString hevc = dir_.filePath(QStringLiteral("clip.hevc"));
    const QString alaw = dir_.filePath(QStringLiteral("tone.alaw"));
    QVERIFY2(MediaFixture::writeVideo(h264, QStringLiteral("h264"), kSeconds, &why),
             qPrintable(why));
    QVERIFY2(MediaFixture::writeVideo(hevc, QStringLiteral("hevc"), kSeconds, &why),
             qPrintable(why));
    QVERIFY2(MediaFixture::writeAlaw(alaw, kSeconds, &why), qPrintable(why));
    h264_ = HxRecording::accessUnits(h264, QStringLiteral("h264"), &why);
    QVERIFY2(h264_.size() == kFrames, qPrintable(why));
    hevc_ = HxRecording::accessUnits(hevc, QStringLiteral("hevc"), &why);
    QVERIFY2(hevc_.size() == kFrames, qPrintable(why));
    QFile tone(alaw);
    QVERIFY(tone.open(QIODevice::ReadOnly));
    alaw_ = tone.readAll();
}

QByteArray TestHiChipPlayback::hx(const HxRecording::Knobs &knobs, bool hevc) const
{
    return HxRecording::build(hevc ? hevc_ : h264_, alaw_, knobs);
}

// Each row: the card's files ("folder/name" with a knob word), the interval,
// and what the NUT stream must show.
void TestHiChipPlayback::intervals_data()
{
    QTest::addColumn<QStringList>("card");
    QTest::addColumn<QString>("from"); // on kDay
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("video");
    QTest::addColumn<int>("videoPackets");
    QTest::addColumn<int>("audioPackets");
    QTest::addColumn<int>("firstVideoMs");
    QTest::addColumn<int>("minStepMs"); // the largest jump between pictures is at least this

    const QString plain = QStringLiteral("20240315/record000/P240315_100000_100010.264");
    QTest::newRow("whole file") << QStringList{plain} << "10:00:00"
                                << "10:00:30"
                                << "h264" << kFrames << kFrames << 0 << 40;
    QTest::newRow("skip to the key frame at the start")
        << QStringList{plain} << "10:00:02"
        << "10:00:30"
        << "h264" << kFrames - 50 << kFrames - 50 << 0 << 40;
    QTest::newRow("ends at to") << QStringList{plain} << "10:00:00"
                                << "10:00:04"
                                << "h264" << 101 << 101 << 0 << 40;
    QTest::newRow("no audio") << QStringList{plain + QStringLiteral(" silent")} << "10:00:00"
                              << "10:00:30"
                              << "h264" << kFrames << 0 << 0 << 40;
    QTest::newRow("hevc by name") << QStringList{QStringLiteral(
                                         "20240315/record000/P240315_100000_100010.265 hevc")}
                                  << "10:00:00"
                                  << "10:00:30"
                                  << "hevc" << kFrames << kFrames << 0 << 40;
    QTest::newRow(".265 opening with HXVS")
        << QStringList{QStringLiteral("20240315/record000/P240315_100000_100010.265")} << "10:00:00"
        << "10:00:30"
        << "h264" << kFrames << kFrames << 0 << 40;
    QTest::newRow("clock wraps") << QStringList{plain + QStringLiteral(" wrap")} << "10:00:00"
                                 << "10:00:30"
                                 << "h264" << kFrames << kFrames << 0 << 40;
    QTest::newRow("clock steps back: the end")
        << QStringList{plain + QStringLiteral(" backwards")} << "10:00:00"
        << "10:00:30"
        << "h264" << 100 << 100 << 0 << 40;
    QTest::newRow("garbage and oversized length")
        << QStringList{plain + QStringLiteral(" damaged")} << "10:00:00"
        << "10:00:30"
        << "h264" << kFrames << kFrames << 0 << 40;
    QTest::newRow("early audio record dropped")
        << QStringList{plain + QStringLiteral(" early")} << "10:00:00"
        << "10:00:30"
        << "h264" << kFrames << kFrames << 0 << 40;
    QTest::newRow("file before midnight")
        << QStringList{QStringLiteral("20240314/record000/P240314_235955_000005.264")} << "00:00:02"
        << "00:00:30"
        << "h264" << kFrames - 175 << kFrames - 175 << 0 << 40;
    QTest::newRow("ten-minute gap")
        << QStringList{plain, QStringLiteral("20240315/record001/P240315_101010_101020.264")}
        << "10:00:00"
        << "10:20:00"
        << "h264" << 2 * kFrames << 2 * kFrames << 0 << 600000;
    QTest::newRow("covered alarm not played")
        << QStringList{plain, QStringLiteral("20240315/record000/A240315_100002_100008.264")}
        << "10:00:00"
        << "10:00:30"
        << "h264" << kFrames << kFrames << 0 << 40;
    QTest::newRow("overlapping alarm played after")
        << QStringList{plain, QStringLiteral("20240315/record000/A240315_100005_100015.264")}
        << "10:00:00"
        << "10:00:30"
        << "h264" << 2 * kFrames << 2 * kFrames << 0 << 40;
    QTest::newRow("broken transfer, then the next file")
        << QStringList{plain + QStringLiteral(" cut"),
                       QStringLiteral("20240315/record001/P240315_100010_100020.264")}
        << "10:00:00"
        << "10:00:30"
        << "h264" << -1 << -1 << 0 << 40;
}

void TestHiChipPlayback::intervals()
{
    QFETCH(QStringList, card);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, video);
    QFETCH(int, videoPackets);
    QFETCH(int, audioPackets);
    QFETCH(int, firstVideoMs);
    QFETCH(int, minStepMs);

    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    QStringList paths;
    for (const QString &line : card) {
        const QString file = line.section(QLatin1Char(' '), 0, 0);
        const QString knob = line.section(QLatin1Char(' '), 1);
        HxRecording::Knobs knobs;
        knobs.audio = knob != QLatin1String("silent");
        knobs.earlyAudio = knob == QLatin1String("early");
        if (knob == QLatin1String("hevc"))
            knobs.header = "HXVT";
        if (knob == QLatin1String("wrap"))
            knobs.firstTs = 0xFFFFFFFFu - 2000;
        if (knob == QLatin1String("backwards"))
            knobs.backwardsAt = 100;
        if (knob == QLatin1String("damaged")) {
            knobs.garbageAt = 30;
            knobs.oversizedAt = 60;
        }
        const QByteArray bytes = hx(knobs, knob == QLatin1String("hevc"));
        const QString folder = QStringLiteral("/sd/") + file.section(QLatin1Char('/'), 0, 1) + '/';
        const QString name = file.section(QLatin1Char('/'), 2);
        camera.addFile(folder, name, bytes);
        if (knob == QLatin1String("cut"))
            camera.cutFile(folder + name, bytes.size() / 2);
        paths << folder + name;
    }
    const QString url = HiChip::archiveUrl(camera.device(), 1, at(kDay, from), at(kDay, to));
    const Outcome outcome = play(url);
    QVERIFY2(outcome.started, qPrintable(outcome.error));
    QCOMPARE(outcome.video, video);
    QCOMPARE(outcome.size, QSize(320, 240));
    QCOMPARE(outcome.sampleRate, audioPackets == 0 ? 0 : 8000);
    QVERIFY(outcome.rising);
    QCOMPARE(outcome.firstVideoMs, qint64(firstVideoMs));
    QVERIFY2(outcome.maxVideoStepMs >= minStepMs,
             qPrintable(QString::number(outcome.maxVideoStepMs)));
    if (videoPackets >= 0) {
        QCOMPARE(outcome.videoPackets, videoPackets);
        QCOMPARE(outcome.audioPackets, audioPackets);
    } else { // half of the first file, then all of the second
        QVERIFY2(outcome.videoPackets > kFrames && outcome.videoPackets < 2 * kFrames,
                 qPrintable(QString::number(outcome.videoPackets)));
    }
    if (outcome.audioPackets > 0) // sound stays beside the picture
        QVERIFY(outcome.lastAudioMs < at(kDay, from).msecsTo(at(kDay, to)) + 60000);
    for (const QString &path : paths) {
        const bool alarmInside = path.endsWith(QLatin1String("A240315_100002_100008.264"));
        QCOMPARE(camera.http().requests(path).size(), alarmInside ? 0 : 1);
    }
}

void TestHiChipPlayback::failures_data()
{
    QTest::addColumn<QString>("password"); // the one the address carries
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing at that time") << "secret"
                                          << "12:00:00"
                                          << "CamHi: нет записи с этого момента";
    QTest::newRow("wrong password") << "wrong"
                                    << "10:00:00" << kLogin;
}

void TestHiChipPlayback::failures()
{
    QFETCH(QString, password);
    QFETCH(QString, from);
    QFETCH(QString, expected);
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    camera.http().setAuth(FakeHttpServer::Auth::Digest, QStringLiteral("admin"),
                          QStringLiteral("secret"));
    camera.addFile(QStringLiteral("/sd/20240315/record000/"),
                   QStringLiteral("P240315_100000_100010.264"), hx());
    const QDateTime start = at(kDay, from);
    const Outcome outcome = play(HiChip::archiveUrl(
        camera.device(QStringLiteral("admin"), password), 1, start, start.addSecs(60)));
    QVERIFY(!outcome.started);
    QCOMPARE(outcome.error, expected);
}

// With nobody reading, the download waits for room; destroying the
// playback then returns without waiting out the transfer.
void TestHiChipPlayback::destroyWhileNobodyReads()
{
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    QVector<QByteArray> heavy = h264_;
    for (QByteArray &frame : heavy)
        frame.append(QByteArray(64 * 1024, '\0')); // trailing zeros: 16 MiB in all
    const QByteArray bytes = HxRecording::build(heavy, alaw_, HxRecording::Knobs());
    camera.addFile(QStringLiteral("/sd/20240315/record000/"),
                   QStringLiteral("P240315_100000_100010.264"), bytes);
    const QString url = HiChip::archiveUrl(camera.device(), 1, at(kDay, QStringLiteral("10:00:00")),
                                           at(kDay, QStringLiteral("10:01:00")));
    qint64 destroyMs = -1;
    qint64 firstRead = 0;
    runOffThread(
        [&] {
            auto source = std::make_unique<HiChip::Playback>();
            std::atomic<bool> stop{false};
            if (!source->start(url, &stop, nullptr) || !source->waitHeader(kHeaderWaitMs, &stop))
                return;
            // The fetching thread fills the ring and waits for room.
            QDeadlineTimer full(kPlayMs);
            while (source->buffered() < source->bufferLimit() && !full.hasExpired())
                QThread::msleep(kPollMs);
            if (full.hasExpired())
                return;
            uint8_t buffer[4096];
            firstRead = source->read(buffer, sizeof buffer, &stop);
            QElapsedTimer timer;
            timer.start();
            source.reset();
            destroyMs = timer.elapsed();
        },
        kPlayMs);
    QCOMPARE(firstRead, qint64(4096));
    QVERIFY2(destroyMs >= 0 && destroyMs < kQuitNoticeMs, qPrintable(QString::number(destroyMs)));
}

// Frames so large that 25 of them would not fit the ring, and no sound to
// open the muxer earlier: the playback ends without a stream instead of
// holding them without bound.
void TestHiChipPlayback::heldFramesCappedAtRingSize()
{
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    QVector<QByteArray> huge = h264_.mid(0, 3);
    for (QByteArray &frame : huge)
        frame.append(QByteArray(3500 * 1024, '\0'));
    HxRecording::Knobs knobs;
    knobs.audio = false;
    camera.addFile(QStringLiteral("/sd/20240315/record000/"),
                   QStringLiteral("P240315_100000_100010.264"),
                   HxRecording::build(huge, alaw_, knobs));
    const QString url = HiChip::archiveUrl(camera.device(), 1, at(kDay, QStringLiteral("10:00:00")),
                                           at(kDay, QStringLiteral("10:01:00")));
    bool started = false;
    bool ready = true;
    int read = 0;
    runOffThread(
        [&] {
            HiChip::Playback source;
            std::atomic<bool> stop{false};
            started = source.start(url, &stop, nullptr);
            ready = source.waitHeader(kHeaderWaitMs, &stop);
            uint8_t buffer[16];
            read = source.read(buffer, sizeof buffer, &stop);
        },
        kPlayMs);
    QVERIFY(started);
    QVERIFY(!ready);
    QCOMPARE(read, AVERROR_EOF);
}

QTEST_GUILESS_MAIN(TestHiChipPlayback)
#include "tst_HiChipPlayback.moc"
