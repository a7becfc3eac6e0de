#include "archive/Archive.h"
#include "archive/ExportJob.h"
#include "common/FfmpegWarnings.h"
#include "common/PlantedLinks.h"
#include "core/StreamLog.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeRecordingService.h"
#include "fakes/MediaFixture.h"
#include "fakes/RtspTestServer.h"
#include "protocols/FrameSource.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

Q_DECLARE_METATYPE(FakeHttpServer::Auth)

namespace {

constexpr int kJobTimeoutMs = 120000;

// A vendor source that never delivers and says nothing about why.
class SilentSource : public FrameSource {
public:
    bool start(const QString &, std::atomic<bool> *stopFlag, QString *) override
    {
        stop = stopFlag;
        return false;
    }
    bool waitHeader(int, std::atomic<bool> *) override { return false; }
    QString codec() const override { return QStringLiteral("h264"); }
    int fps() const override { return 25; }
    int read(uint8_t *, int, std::atomic<bool> *) override { return -1; }
};

// How a job ended, with what it reported on the way.
struct Outcome {
    bool ok = false;
    QString message;
    QVector<QPair<double, QString>> reports;
    QString outPath;
    double writtenSec = 0; // the job's measure of the video it wrote

    bool fileLeft() const { return QFile::exists(outPath); }
    // Empty when the job failed with a message starting with prefix and
    // left no file; otherwise what it did instead.
    QString notFailedCleanly(const QString &prefix = QString()) const
    {
        if (ok)
            return QStringLiteral("succeeded: ") + message;
        if (!message.startsWith(prefix))
            return QStringLiteral("failed with: ") + message;
        if (fileLeft())
            return QStringLiteral("left ") + outPath;
        return {};
    }
};

// One job under test: started, its reports collected, waited for.
class JobUnderTest {
public:
    explicit JobUnderTest(const ExportRequest &request)
        : job(request), finished(&job, &ExportJob::finished)
    {
        outcome.outPath = request.outPath;
        // Queued from the worker; delivered while the test waits.
        QObject::connect(&job, &ExportJob::progress, &job,
                         [this](double fraction, const QString &text) {
                             outcome.reports.append({fraction, text});
                         });
    }

    // How the job ended; ok false and no message when it did not end in time.
    const Outcome &end(int timeoutMs = kJobTimeoutMs)
    {
        if (finished.isEmpty() && !finished.wait(timeoutMs) && finished.isEmpty())
            return outcome;
        outcome.ok = finished.first().at(0).toBool();
        outcome.message = finished.first().at(1).toString();
        outcome.writtenSec = job.writtenSeconds();
        QCoreApplication::processEvents(); // the reports queued before the end
        return outcome;
    }

    // Cancels the running job and waits for its end.
    const Outcome &cancel(int timeoutMs)
    {
        job.stop = true;
        return end(timeoutMs);
    }

private:
    Outcome outcome; // outlives the job, which may still report while it stops

public:
    ExportJob job;

private:
    QSignalSpy finished;
};

double durationOf(const QJsonObject &probe)
{
    return probe.value(QStringLiteral("format"))
        .toObject()
        .value(QStringLiteral("duration"))
        .toString()
        .toDouble();
}

// What the packets of one kind in a file come to.
struct Track {
    int packets = 0;
    int untimed = 0; // packets without PTS or DTS
    double end = -1; // where the last of them ends, seconds
};

Track trackOf(const QJsonObject &probeWithPackets, const QString &type)
{
    Track track;
    for (const QJsonValue &value : probeWithPackets.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject packet = value.toObject();
        if (packet.value(QStringLiteral("codec_type")).toString() != type)
            continue;
        ++track.packets;
        if (!packet.contains(QStringLiteral("pts_time")) ||
            !packet.contains(QStringLiteral("dts_time")))
            ++track.untimed;
        const double end = packet.value(QStringLiteral("pts_time")).toString().toDouble() +
                           packet.value(QStringLiteral("duration_time")).toString().toDouble();
        track.end = std::max(track.end, end);
    }
    return track;
}

QJsonObject streamOf(const QJsonObject &probe, const QString &type)
{
    for (const QJsonValue &value : probe.value(QStringLiteral("streams")).toArray()) {
        if (value.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return value.toObject();
    }
    return {};
}

} // namespace

class TestExportJob : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void progressText_data();
    void progressText();
    void shortfall_data();
    void shortfall();
    void throttle();
    void plan_data();
    void plan();
    void noEncoderMessage_data();
    void noEncoderMessage();
    void writes_data();
    void writes();
    void firstPacketIsKeyAtZero();
    void ends_data();
    void ends();
    void cancelWhilePeerHangs();
    void cancelInLoop();
    void trailerOverFileSizeLimit();
    void serviceTokenChecked();
    void recorderUserWithoutPassword_data();
    void recorderUserWithoutPassword();
    void realtimeEndsByPosition();
    void missingRtspRecordingNamesRtsp();
    void nptStartsInsideRecording();
    void copyGivesEveryPacketItsTimes_data();
    void copyGivesEveryPacketItsTimes();
    void copyAcrossClockRestart_data();
    void copyAcrossClockRestart();
    void keepsFileItDidNotCreate();
    void linksAtItsNameAreLeftAlone_data();
    void linksAtItsNameAreLeftAlone();

private:
    QString clip(const QString &name, const MediaFixture::Clip &clip,
                 const QString &format = QStringLiteral("matroska"));
    QString serve(const QString &file, int cutAfter = -1);
    Outcome runJob(const ExportRequest &request);
    ExportRequest download(const QString &url, const QString &out, double seconds, int quality = 0);
    // A download played at the source's own pace.
    ExportRequest live(const QString &url, const QString &out, double seconds);

    QTemporaryDir dir;
    FakeHttpServer http;
    int served = 0;
};

void TestExportJob::initTestCase()
{
    QVERIFY(dir.isValid());
    StreamLog::init(false);
    QVERIFY(http.listen());
}

QString TestExportJob::clip(const QString &name, const MediaFixture::Clip &clip,
                            const QString &format)
{
    const QString path = dir.filePath(name);
    if (QFile::exists(path))
        return path;
    QString error;
    if (!MediaFixture::writeClip(path, format, clip, &error))
        qWarning() << error;
    return path;
}

QString TestExportJob::serve(const QString &file, int cutAfter)
{
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    FakeHttpServer::Response response = FakeHttpServer::text(200, f.readAll(), "video/x-matroska");
    response.cutAfter = cutAfter;
    const QString path = QStringLiteral("/media%1").arg(++served);
    http.route("GET", path, [response](const FakeHttpServer::Request &) { return response; });
    return http.url(path);
}

ExportRequest TestExportJob::download(const QString &url, const QString &out, double seconds,
                                      int quality)
{
    ExportRequest request;
    request.title = QStringLiteral("Канал");
    request.url = url;
    request.durationSec = seconds;
    request.outPath = dir.filePath(out);
    request.quality = quality;
    return request;
}

ExportRequest TestExportJob::live(const QString &url, const QString &out, double seconds)
{
    ExportRequest request = download(url, out, seconds);
    request.realtime = true;
    return request;
}

Outcome TestExportJob::runJob(const ExportRequest &request)
{
    JobUnderTest run(request);
    run.job.start();
    return run.end();
}

void TestExportJob::progressText_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0.0 << 300.0 << 0.0 << QStringLiteral("00:00:00 из 00:05:00");
    QTest::newRow("fast") << 60.0 << 300.0 << 4.0
                          << QStringLiteral(
                                 "00:01:00 из 00:05:00 · скорость ×15,0 · осталось ~00:00:16");
    QTest::newRow("realtime") << 10.0 << 20.0 << 10.0
                              << QStringLiteral(
                                     "00:00:10 из 00:00:20 · скорость ×1,0 · осталось ~00:00:10");
    QTest::newRow("nearly done") << 299.0 << 300.0 << 10.0
                                 << QStringLiteral("00:04:59 из 00:05:00 · скорость ×29,9");
    QTest::newRow("slow") << 1.0 << 300.0 << 100.0 << QStringLiteral("00:00:01 из 00:05:00");
}

void TestExportJob::progressText()
{
    QFETCH(double, position);
    QFETCH(double, duration);
    QFETCH(double, elapsed);
    QFETCH(QString, text);
    QLocale::setDefault(QLocale(QLocale::Russian));
    QCOMPARE(ExportJob::progressText(position, duration, elapsed), text);
}

void TestExportJob::shortfall_data()
{
    QTest::addColumn<double>("written");
    QTest::addColumn<double>("period");
    QTest::addColumn<QString>("text");

    QTest::newRow("20 s of 5 min") << 20.0 << 300.0 << "20 с из 5 мин";
    QTest::newRow("just under 90 %") << 269.4 << 300.0 << "4 мин 29 с из 5 мин";
    QTest::newRow("90 % is whole") << 270.0 << 300.0 << "";
    QTest::newRow("all of it") << 300.0 << 300.0 << "";
    QTest::newRow("a frame of an hour") << 0.04 << 3600.0 << "меньше 1 с из 1 ч";
    QTest::newRow("hours and minutes") << 3000.0 << 5400.0 << "50 мин из 1 ч 30 мин";
    QTest::newRow("a second asked") << 0.2 << 1.0 << "";
}

void TestExportJob::shortfall()
{
    QFETCH(double, written);
    QFETCH(double, period);
    QTEST(ExportJob::shortfallText(written, period), "text");
}

void TestExportJob::throttle()
{
    ExportJob job(ExportRequest{});
    qint64 now = 100;
    job.setClockForTest([&now] { return now; });
    QSignalSpy spy(&job, &ExportJob::progress);
    const struct {
        qint64 at;
        double fraction;
    } steps[] = {{100, 0.0}, {200, 0.1}, {349, 0.2}, {350, 0.3},
                 {360, 1.0}, {400, 0.5}, {610, 0.6}};
    for (const auto &step : steps) {
        now = step.at;
        job.reportForTest(step.fraction, QString::number(step.fraction));
    }
    QTRY_COMPARE(spy.size(), 4);
    QCOMPARE(spy.at(0).at(0).toDouble(), 0.0); // the first always passes
    QCOMPARE(spy.at(1).at(0).toDouble(), 0.3);
    QCOMPARE(spy.at(2).at(0).toDouble(), 1.0); // the end always passes
    QCOMPARE(spy.at(3).at(0).toDouble(), 0.6);
}

void TestExportJob::plan_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("sar");
    QTest::addColumn<QSize>("rate");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qint64>("bitRate");
    QTest::addColumn<int>("gop");
    QTest::newRow("1080p q1") << 1 << QSize(1920, 1080) << QSize(1, 1) << QSize(25, 1)
                              << QSize(1920, 1080) << qint64(3000000) << 50;
    QTest::newRow("1080p q2") << 2 << QSize(1920, 1080) << QSize(1, 1) << QSize(25, 1)
                              << QSize(1280, 720) << qint64(800000) << 50;
    QTest::newRow("1080p q3") << 3 << QSize(1920, 1080) << QSize(1, 1) << QSize(25, 1)
                              << QSize(854, 480) << qint64(350000) << 50;
    QTest::newRow("1080p q0 as q1") << 0 << QSize(1920, 1080) << QSize(0, 0) << QSize(25, 1)
                                    << QSize(1920, 1080) << qint64(3000000) << 50;
    QTest::newRow("1600 lines") << 1 << QSize(2560, 1600) << QSize(1, 1) << QSize(25, 1)
                                << QSize(2560, 1600) << qint64(6000000) << 50;
    QTest::newRow("720p q1") << 1 << QSize(1280, 720) << QSize(1, 1) << QSize(25, 1)
                             << QSize(1280, 720) << qint64(1500000) << 50;
    QTest::newRow("720p q2") << 2 << QSize(1280, 720) << QSize(1, 1) << QSize(25, 1)
                             << QSize(1280, 720) << qint64(800000) << 50;
    QTest::newRow("576 q2") << 2 << QSize(704, 576) << QSize(1, 1) << QSize(25, 1)
                            << QSize(704, 576) << qint64(600000) << 50;
    QTest::newRow("576 q1") << 1 << QSize(640, 576) << QSize(1, 1) << QSize(25, 1)
                            << QSize(640, 576) << qint64(800000) << 50;
    QTest::newRow("12:11") << 1 << QSize(704, 576) << QSize(12, 11) << QSize(25, 1)
                           << QSize(768, 576) << qint64(800000) << 50;
    QTest::newRow("481 lines") << 1 << QSize(640, 481) << QSize(1, 1) << QSize(25, 1)
                               << QSize(638, 480) << qint64(800000) << 50;
    QTest::newRow("ntsc rate") << 1 << QSize(640, 480) << QSize(1, 1) << QSize(30000, 1001)
                               << QSize(640, 480) << qint64(800000) << 59;
    QTest::newRow("5 fps") << 1 << QSize(640, 480) << QSize(1, 1) << QSize(5, 1) << QSize(640, 480)
                           << qint64(800000) << 10;
    QTest::newRow("240 fps") << 1 << QSize(640, 480) << QSize(1, 1) << QSize(240, 1)
                             << QSize(640, 480) << qint64(800000) << 50;
    QTest::newRow("no rate") << 1 << QSize(640, 480) << QSize(1, 1) << QSize(0, 1)
                             << QSize(640, 480) << qint64(800000) << 50;
}

void TestExportJob::plan()
{
    QFETCH(int, quality);
    QFETCH(QSize, source);
    QFETCH(QSize, sar);
    QFETCH(QSize, rate);
    QFETCH(QSize, size);
    QFETCH(qint64, bitRate);
    QFETCH(int, gop);
    const ExportJob::VideoPlan plan =
        ExportJob::plan(quality, source.width(), source.height(), sar.width(), sar.height(),
                        rate.width(), rate.height());
    QCOMPARE(QSize(plan.width, plan.height), size);
    QCOMPARE(plan.bitRate, bitRate);
    QCOMPARE(plan.maxRate, bitRate * 3 / 2);
    QCOMPARE(plan.bufferSize, bitRate * 2);
    QCOMPARE(plan.gop, gop);
    if (rate.width() > 120 * rate.height() || rate.width() <= 0)
        QCOMPARE(QSize(plan.rateNum, plan.rateDen), QSize(25, 1));
}

void TestExportJob::noEncoderMessage_data()
{
    QTest::addColumn<QStringList>("failures");
    QTest::addColumn<QString>("text");
    QTest::newRow("none in the build")
        << QStringList()
        << QStringLiteral("Не найден кодер H.264 для сжатия (1920×1080 → 1280×720; в сборке FFmpeg "
                          "кодеров нет)");
    QTest::newRow("two failed")
        << QStringList{QStringLiteral("h264_mf: Generic error"),
                       QStringLiteral("h264_mf (GPU): Generic error")}
        << QStringLiteral(
               "Не найден кодер H.264 для сжатия (1920×1080 → 1280×720; h264_mf: Generic error; "
               "h264_mf (GPU): Generic error)");
}

void TestExportJob::noEncoderMessage()
{
    QFETCH(QStringList, failures);
    QFETCH(QString, text);
    QCOMPARE(ExportJob::noEncoderMessage(1920, 1080, 1280, 720, failures), text);
}

void TestExportJob::writes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("sar");
    QTest::addColumn<int>("audioRate");
    QTest::addColumn<int>("audioChannels");
    QTest::addColumn<QString>("audioCodec");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("outCodec");
    QTest::addColumn<QSize>("outSize");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("outRate");
    QTest::addColumn<int>("outChannels");

    const QString h264 = QStringLiteral("libx264");
    const QString aac = QStringLiteral("aac");
    const QString pcm = QStringLiteral("pcm_s16le");
    QTest::newRow("h264+aac copied into mp4") << "a" << h264 << "320x240"
                                              << "" << 48000 << 1 << aac << 0 << "mp4"
                                              << "h264" << QSize(320, 240) << "avc1" << 48000 << 1;
    QTest::newRow("hevc into mp4 as hvc1") << "b"
                                           << "libx265"
                                           << "320x240"
                                           << "" << 0 << 1 << aac << 0 << "mp4"
                                           << "hevc" << QSize(320, 240) << "hvc1" << 0 << 0;
    QTest::newRow("hevc into mkv untagged")
        << "b"
        << "libx265"
        << "320x240"
        << "" << 0 << 1 << aac << 0 << "mkv"
        << "hevc" << QSize(320, 240) << "[0][0][0][0]" << 0 << 0;
    QTest::newRow("mjpeg copied into mkv") << "c"
                                           << "mjpeg"
                                           << "320x240"
                                           << "" << 0 << 1 << aac << 0 << "mkv"
                                           << "mjpeg" << QSize(320, 240) << "" << 0 << 0;
    QTest::newRow("mjpeg compressed into mp4") << "c"
                                               << "mjpeg"
                                               << "320x240"
                                               << "" << 0 << 1 << aac << 0 << "mp4"
                                               << "h264" << QSize(320, 240) << "avc1" << 0 << 0;
    QTest::newRow("1080p q1") << "d" << h264 << "1920x1080"
                              << "" << 0 << 1 << aac << 1 << "mp4"
                              << "h264" << QSize(1920, 1080) << "avc1" << 0 << 0;
    QTest::newRow("1080p q2") << "d" << h264 << "1920x1080"
                              << "" << 0 << 1 << aac << 2 << "mp4"
                              << "h264" << QSize(1280, 720) << "avc1" << 0 << 0;
    QTest::newRow("1080p q3 mkv") << "d" << h264 << "1920x1080"
                                  << "" << 0 << 1 << aac << 3 << "mkv"
                                  << "h264" << QSize(854, 480) << "" << 0 << 0;
    QTest::newRow("704x576 at 12:11") << "e" << h264 << "704x576"
                                      << "12/11" << 0 << 1 << aac << 1 << "mp4"
                                      << "h264" << QSize(768, 576) << "avc1" << 0 << 0;
    QTest::newRow("481 lines") << "f"
                               << "mpeg4"
                               << "640x481"
                               << "" << 0 << 1 << aac << 1 << "mp4"
                               << "h264" << QSize(638, 480) << "avc1" << 0 << 0;
    QTest::newRow("8 kHz mono pcm copied video")
        << "g" << h264 << "320x240"
        << "" << 8000 << 1 << pcm << 0 << "mp4"
        << "h264" << QSize(320, 240) << "avc1" << 8000 << 1;
    QTest::newRow("96 kHz stereo") << "h" << h264 << "320x240"
                                   << "" << 96000 << 2 << pcm << 0 << "mkv"
                                   << "h264" << QSize(320, 240) << "" << 48000 << 2;
    QTest::newRow("6 channels compressed") << "i" << h264 << "320x240"
                                           << "" << 48000 << 6 << aac << 3 << "mp4"
                                           << "h264" << QSize(320, 240) << "avc1" << 48000 << 2;
}

void TestExportJob::writes()
{
    QFETCH(QString, name);
    QFETCH(QString, codec);
    QFETCH(QString, size);
    QFETCH(QString, sar);
    QFETCH(int, audioRate);
    QFETCH(int, audioChannels);
    QFETCH(QString, audioCodec);
    QFETCH(int, quality);
    QFETCH(QString, ext);
    QFETCH(QString, outCodec);
    QFETCH(QSize, outSize);
    QFETCH(QString, tag);
    QFETCH(int, outRate);
    QFETCH(int, outChannels);

    MediaFixture::Clip source;
    source.codec = codec;
    source.size = size;
    source.sar = sar;
    source.seconds = 2;
    source.audioRate = audioRate;
    source.audioChannels = audioChannels;
    source.audioCodec = audioCodec;
    if (codec == QLatin1String("mjpeg"))
        source.pixelFormat = QStringLiteral("yuvj420p");
    const QString file = clip(QStringLiteral("%1.mkv").arg(name), source);
    const QString out = QStringLiteral("out-%1.%2")
                            .arg(QString::fromLatin1(QTest::currentDataTag())
                                     .replace(QLatin1Char(' '), QLatin1Char('_')),
                                 ext);
    const Outcome outcome = runJob(download(serve(file), out, 2, quality));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.message, dir.filePath(out));
    QVERIFY(!outcome.reports.isEmpty());
    QCOMPARE(outcome.reports.first().second, QStringLiteral("Подключение…"));
    QCOMPARE(outcome.reports.last(), qMakePair(1.0, QStringLiteral("Готово")));

    const QJsonObject probe = MediaFixture::probe(dir.filePath(out));
    const QJsonObject video = streamOf(probe, QStringLiteral("video"));
    QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), outCodec);
    QCOMPARE(QSize(video.value(QStringLiteral("width")).toInt(),
                   video.value(QStringLiteral("height")).toInt()),
             outSize);
    if (!tag.isEmpty())
        QCOMPARE(video.value(QStringLiteral("codec_tag_string")).toString(), tag);
    const double duration = durationOf(probe);
    QVERIFY2(qAbs(duration - 2.0) < 1.0, qPrintable(QString::number(duration)));
    const QJsonObject audio = streamOf(probe, QStringLiteral("audio"));
    if (outRate == 0) {
        QVERIFY(audio.isEmpty());
    } else {
        QCOMPARE(audio.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        QCOMPARE(audio.value(QStringLiteral("sample_rate")).toString().toInt(), outRate);
        QCOMPARE(audio.value(QStringLiteral("channels")).toInt(), outChannels);
    }
    // Every frame of the period, the last ones too, and sound that does not
    // outlast the picture by more than a frame.
    const QJsonObject packets = MediaFixture::probe(dir.filePath(out), true);
    const Track videoTrack = trackOf(packets, QStringLiteral("video"));
    QCOMPARE(videoTrack.packets, source.seconds * source.rate);
    // The job's own measure of what it wrote is the file's.
    QVERIFY2(
        qAbs(outcome.writtenSec - videoTrack.end) < 0.05,
        qPrintable(
            QStringLiteral("job %1 s, file %2 s").arg(outcome.writtenSec).arg(videoTrack.end)));
    if (outRate > 0) {
        const double soundEnd = trackOf(packets, QStringLiteral("audio")).end;
        QVERIFY2(videoTrack.end > soundEnd - 1.0 / source.rate,
                 qPrintable(QStringLiteral("picture to %1 s, sound to %2 s")
                                .arg(videoTrack.end)
                                .arg(soundEnd)));
    }
    if (ext == QLatin1String("mp4")) {
        QFile written(dir.filePath(out));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        QVERIFY(bytes.indexOf("moov") < bytes.indexOf("mdat")); // playable while it downloads
    }
}

void TestExportJob::firstPacketIsKeyAtZero()
{
    // A source that starts in the middle of a group of pictures, with sound
    // ahead of the first key frame.
    MediaFixture::Clip source;
    source.seconds = 3;
    source.keyInterval = 25;
    source.audioRate = 48000;
    const QString whole = clip(QStringLiteral("gop.mkv"), source);
    const QString cut = dir.filePath(QStringLiteral("midgop.mkv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                  QStringLiteral("-y"), QStringLiteral("-i"), whole, QStringLiteral("-ss"),
                  QStringLiteral("0.4"), QStringLiteral("-c"), QStringLiteral("copy"),
                  QStringLiteral("-copyinkf"), cut});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QCOMPARE(ffmpeg.exitCode(), 0);
    const QJsonArray inPackets =
        MediaFixture::probe(cut, true).value(QStringLiteral("packets")).toArray();
    QVERIFY(!inPackets.isEmpty());
    QVERIFY(!inPackets.first()
                 .toObject()
                 .value(QStringLiteral("flags"))
                 .toString()
                 .startsWith(QLatin1Char('K')) ||
            inPackets.first().toObject().value(QStringLiteral("codec_type")).toString() !=
                QLatin1String("video"));

    const Outcome outcome = runJob(download(serve(cut), QStringLiteral("midgop.mp4"), 3));
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    const QJsonObject probe = MediaFixture::probe(dir.filePath(QStringLiteral("midgop.mp4")), true);
    double firstVideo = -1;
    for (const QJsonValue &value : probe.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject packet = value.toObject();
        if (packet.value(QStringLiteral("codec_type")).toString() != QLatin1String("video"))
            continue;
        QVERIFY(packet.value(QStringLiteral("flags")).toString().startsWith(QLatin1Char('K')));
        firstVideo = packet.value(QStringLiteral("pts_time")).toString().toDouble();
        break;
    }
    QCOMPARE(firstVideo, 0.0);
    const double duration = durationOf(probe);
    // The cut started 0.4 s in; the export begins at the next key frame, 1 s in.
    QVERIFY2(duration > 1.5 && duration < 2.5, qPrintable(QString::number(duration)));
}

void TestExportJob::ends_data()
{
    QTest::addColumn<QString>("source"); // "404", "audio", "cut", "file", "vendor" or a fixture
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("message"); // a prefix
    QTest::newRow("404") << "404"
                         << "a.mp4"
                         << "Не удалось получить запись: ";
    QTest::newRow("audio only") << "audio"
                                << "b.mp4"
                                << "В записи нет видео (нет записей за этот период?)";
    QTest::newRow("unknown extension") << "video"
                                       << "c.xyz"
                                       << "Неподдерживаемый формат файла";
    QTest::newRow("folder under a file") << "video"
                                         << "blocker/d.mp4"
                                         << "Не удалось создать файл: ";
    QTest::newRow("cut download") << "cut"
                                  << "e.mp4"
                                  << "Запись прервалась: ";
    QTest::newRow("local file") << "file"
                                << "f.mp4"
                                << "Неподдерживаемый адрес потока: file";
    QTest::newRow("other scheme") << "ftp"
                                  << "g.mp4"
                                  << "Неподдерживаемый адрес потока: ftp";
    QTest::newRow("vendor without text") << "vendor"
                                         << "h.mp4"
                                         << "XMeye: нет записи с этого момента";
}

void TestExportJob::ends()
{
    QFETCH(QString, source);
    QFETCH(QString, out);
    QFETCH(QString, message);
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    MediaFixture::Clip video;
    video.seconds = 4;
    const QString videoFile = clip(QStringLiteral("ends.mkv"), video);
    QString url;
    if (source == QLatin1String("404")) {
        url = http.url(QStringLiteral("/missing"));
    } else if (source == QLatin1String("audio")) {
        const QString tone = dir.filePath(QStringLiteral("tone.wav"));
        QString error;
        QVERIFY2(MediaFixture::writeAlaw(tone, 1, &error), qPrintable(error));
        url = serve(tone);
    } else if (source == QLatin1String("cut")) {
        url = serve(videoFile, int(QFileInfo(videoFile).size() / 2));
    } else if (source == QLatin1String("file")) {
        url = videoFile;
    } else if (source == QLatin1String("ftp")) {
        url = QStringLiteral("ftp://127.0.0.1/x.mkv");
    } else if (source == QLatin1String("vendor")) {
        FrameSource::setFactoryForTest(
            [](const QString &) { return std::make_unique<SilentSource>(); });
        url = QStringLiteral("xmeye://admin:x@127.0.0.1:34567/archive/1?from=1&to=2");
    } else {
        url = serve(videoFile);
    }
    ExportRequest request = download(url, out, 4);
    if (source == QLatin1String("audio"))
        request.inputFormat = QStringLiteral("alaw");
    const Outcome outcome = runJob(request);
    FrameSource::setFactoryForTest({});
    const QString why = outcome.notFailedCleanly(message);
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestExportJob::cancelWhilePeerHangs()
{
    FakeHttpServer hanging;
    QVERIFY(hanging.listen());
    hanging.setMode(FakeHttpServer::Mode::Hang);
    JobUnderTest run(
        download(hanging.url(QStringLiteral("/media")), QStringLiteral("hang.mp4"), 4));
    run.job.start();
    QTRY_COMPARE_WITH_TIMEOUT(hanging.requests().size(), 1, 30000);
    const Outcome outcome = run.cancel(30000);
    QCOMPARE(outcome.message, QStringLiteral("Отменено"));
    const QString why = outcome.notFailedCleanly();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestExportJob::cancelInLoop()
{
    MediaFixture::Clip video;
    video.seconds = 20;
    const QString file = clip(QStringLiteral("long.mkv"), video);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray half = f.readAll().left(int(f.size() / 2));
    // Half the file at once, then nothing more: the job sits in its loop.
    http.streamed(QStringLiteral("/stalled"), [half](const FakeHttpServer::Request &) {
        FakeHttpServer::Streamed answer;
        answer.contentType = "video/x-matroska";
        auto sent = std::make_shared<bool>(false);
        answer.chunks = [half, sent](qint64, bool *) {
            if (*sent)
                return QByteArray();
            *sent = true;
            return half;
        };
        return answer;
    });
    JobUnderTest run(
        download(http.url(QStringLiteral("/stalled")), QStringLiteral("stalled.mp4"), 20));
    // Every report passes: the half arrives faster than the throttle.
    std::atomic<qint64> clock{0};
    run.job.setClockForTest([&clock] { return clock += 1000; });
    bool moving = false;
    connect(&run.job, &ExportJob::progress, this, [&moving](double fraction, const QString &) {
        if (fraction > 0)
            moving = true;
    });
    run.job.start();
    QTRY_VERIFY_WITH_TIMEOUT(moving, 60000);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("stalled.mp4"))));
    const Outcome outcome = run.cancel(30000);
    QCOMPARE(outcome.message, QStringLiteral("Отменено"));
    const QString why = outcome.notFailedCleanly();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestExportJob::trailerOverFileSizeLimit()
{
    MediaFixture::Clip video;
    video.seconds = 2;
    video.audioRate = 48000;
    const QString url = serve(clip(QStringLiteral("limit.mkv"), video));
    const Outcome first = runJob(download(url, QStringLiteral("limit-ok.mp4"), 2));
    QVERIFY2(first.ok, qPrintable(first.message));
    const qint64 size = QFileInfo(dir.filePath(QStringLiteral("limit-ok.mp4"))).size();

    // Past the limit write() fails with EFBIG instead of the signal ending us.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    limited.rlim_cur = rlim_t(size - 1);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Outcome second = runJob(download(url, QStringLiteral("limit-full.mp4"), 2));
    setrlimit(RLIMIT_FSIZE, &original);
    QCOMPARE(second.message, QStringLiteral("Ошибка записи файла (нет места на диске?)"));
    const QString why = second.notFailedCleanly();
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestExportJob::serviceTokenChecked()
{
    FakeRecordingService service;
    QVERIFY(service.start());
    MediaFixture::Clip video;
    video.seconds = 2;
    QVERIFY(service.setPlayFile(clip(QStringLiteral("service.mkv"), video)));
    ExportRequest request = download(
        QStringLiteral("http://127.0.0.1:%1/api/play?cam=c1&from=1&to=3").arg(service.port()),
        QStringLiteral("token.mp4"), 2);
    request.inputFormat = QStringLiteral("matroska");
    request.httpHeaders = "Authorization: Bearer wrong\r\n";
    const QString why =
        runJob(request).notFailedCleanly(QStringLiteral("Не удалось получить запись: "));
    QVERIFY2(why.isEmpty(), qPrintable(why));
}

void TestExportJob::recorderUserWithoutPassword_data()
{
    QTest::addColumn<FakeHttpServer::Auth>("auth");
    QTest::addColumn<QString>("password");
    QTest::newRow("Basic, password as a saved registry reads back")
        << FakeHttpServer::Auth::Basic << QString();
    QTest::newRow("Digest, password as a saved registry reads back")
        << FakeHttpServer::Auth::Digest << QString();
    QTest::newRow("Basic, empty password typed") << FakeHttpServer::Auth::Basic << "";
}

// A Dahua recorder whose user has no password: the download address the
// export dialog takes for it makes FFmpeg log in, and the export succeeds.
void TestExportJob::recorderUserWithoutPassword()
{
    QFETCH(FakeHttpServer::Auth, auth);
    QFETCH(QString, password);
    const QString user = QStringLiteral("admin");
    FakeHttpServer recorder;
    QVERIFY(recorder.listen());
    recorder.setAuth(auth, user, QString());
    MediaFixture::Clip video;
    video.seconds = 2;
    QFile file(clip(QStringLiteral("recorder.mkv"), video));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray media = file.readAll();
    const QString path = QStringLiteral("/cgi-bin/loadfile.cgi");
    recorder.route("GET", path, [media](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, media, "application/octet-stream");
    });

    DeviceInfo device;
    device.vendor = QStringLiteral("dahua");
    device.host = QStringLiteral("127.0.0.1");
    device.httpPort = recorder.port();
    device.user = user;
    device.password = password;
    const QDateTime from(QDate(2024, 1, 15), QTime(8, 30));
    const QString url =
        Archive::downloadUrl(device, 1, from, from.addSecs(2), nullptr, Archive::Device);
    const QString out =
        QStringLiteral("nopassword-%1.mkv")
            .arg(QString::fromLatin1(QTest::currentDataTag())
                     .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("_")));
    ExportRequest request = download(url, out, 2);
    // The recorder's own container has no FFmpeg writer to make a fixture
    // with; the address and its login are what is tried here.
    request.inputFormat = QStringLiteral("matroska");
    const Outcome outcome = runJob(request);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    bool authorized = false;
    for (const FakeHttpServer::Request &asked : recorder.requests(path))
        authorized = authorized || (asked.authorized && asked.user == user);
    QVERIFY(authorized);
}

void TestExportJob::realtimeEndsByPosition()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    const ExportRequest request =
        live(rtsp.url(QStringLiteral("/h264aac")), QStringLiteral("live.mkv"), 4);
    const Outcome outcome = runJob(request);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    const QJsonObject probe = MediaFixture::probe(request.outPath);
    const double duration = durationOf(probe);
    QVERIFY2(duration > 3.5 && duration < 5.0, qPrintable(QString::number(duration)));
    QVERIFY(!streamOf(probe, QStringLiteral("audio")).isEmpty());
}

// An RTSP server's "not found" reads as the RTSP status it is.
void TestExportJob::missingRtspRecordingNamesRtsp()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    const Outcome outcome =
        runJob(live(rtsp.url(QStringLiteral("/nosuch")), QStringLiteral("nosuch.mkv"), 2));
    const QString failed = outcome.notFailedCleanly(
        QStringLiteral("Не удалось получить запись: не найдено на сервере (RTSP 404)"));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

// A recorder's playback address with "#npt=30" on a 40 s recording, exported
// for 20 s: the export starts 30 s in, so the recording ends after about 10 s.
void TestExportJob::nptStartsInsideRecording()
{
    MediaFixture::Clip recorded;
    recorded.seconds = 40;
    const QString file = clip(QStringLiteral("recorded40.mkv"), recorded);
    QVERIFY(QFile::exists(file));
    RtspTestServer rtsp;
    rtsp.addRecordingFileMount(QStringLiteral("/cam/playback"), file);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    const ExportRequest request =
        live(rtsp.url(QStringLiteral("/cam/playback")) + QStringLiteral("#npt=30"),
             QStringLiteral("npt.mkv"), 20);
    const Outcome outcome = runJob(request);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    const QJsonObject probe = MediaFixture::probe(request.outPath);
    const double duration = durationOf(probe);
    // The recording from 30 s to its end at 40 s, starting with the picture
    // at 30 s: the first key frame of an RTSP stream reaches the job without
    // timestamps, and dropping it loses a whole second here. Playing from the
    // start would give about 20 s.
    QVERIFY2(duration > 9.5 && duration < 10.5, qPrintable(QString::number(duration)));
    // Ten seconds of the twenty asked for: the job says so.
    QVERIFY2(qAbs(outcome.writtenSec - duration) < 0.5,
             qPrintable(QString::number(outcome.writtenSec)));
    QCOMPARE(ExportJob::shortfallText(outcome.writtenSec, request.durationSec),
             QStringLiteral("10 с из 20 с"));
    const QString first = MediaFixture::pictureMd5(request.outPath);
    QVERIFY(!first.isEmpty());
    QCOMPARE(first, MediaFixture::pictureMd5(file, 30));
}

void TestExportJob::copyGivesEveryPacketItsTimes_data()
{
    QTest::addColumn<QString>("source"); // "download", or an RTSP mount played in real time
    QTest::addColumn<QString>("ext");
    QTest::newRow("download with B-frames into mp4") << QStringLiteral("download") << "mp4";
    QTest::newRow("download with B-frames into mkv") << QStringLiteral("download") << "mkv";
    QTest::newRow("rtsp with B-frames into mp4") << QStringLiteral("/h264bframes") << "mp4";
}

// A copy hands the muxer no packet without times, and the times it makes up
// keep the pictures in their order, one frame apart.
void TestExportJob::copyGivesEveryPacketItsTimes()
{
    QFETCH(QString, source);
    QFETCH(QString, ext);
    RtspTestServer rtsp;
    ExportRequest request;
    const QString out =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) +
        QStringLiteral(".") + ext;
    if (source == QLatin1String("download")) {
        MediaFixture::Clip recorded;
        recorded.seconds = 2;
        recorded.audioRate = 48000;
        recorded.bFrames = 2;
        request = download(serve(clip(QStringLiteral("bframes.mkv"), recorded)), out, 2);
    } else {
        QString why;
        if (!rtsp.start(&why))
            QSKIP(qPrintable(why));
        request = live(rtsp.url(source), out, 3);
    }
    FfmpegWarnings warnings;
    const Outcome outcome = runJob(request);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(warnings.matching(QStringLiteral("Timestamps are unset")), QStringList());

    const QJsonObject probe = MediaFixture::probe(request.outPath, true);
    QList<double> shown;
    for (const QJsonValue &value : probe.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject packet = value.toObject();
        if (packet.value(QStringLiteral("codec_type")).toString() == QLatin1String("video"))
            shown.append(packet.value(QStringLiteral("pts_time")).toString().toDouble());
    }
    QVERIFY(shown.size() > 25);
    // A live source's own times jump where its first sender report arrives.
    if (source == QLatin1String("download")) {
        std::sort(shown.begin(), shown.end());
        for (int i = 1; i < shown.size(); ++i)
            QVERIFY2(
                qAbs(shown[i] - shown[i - 1] - 0.04) < 0.005,
                qPrintable(
                    QStringLiteral("pictures at %1 s and %2 s").arg(shown[i - 1]).arg(shown[i])));
    }
    // Matroska keeps no decoding times of its own; what the muxer wrote
    // shows in MP4 only.
    if (ext == QLatin1String("mp4")) {
        QCOMPARE(trackOf(probe, QStringLiteral("video")).untimed, 0);
        QCOMPARE(trackOf(probe, QStringLiteral("audio")).untimed, 0);
    }
}

Q_DECLARE_METATYPE(QVector<RtspTestServer::ClockJump>)

void TestExportJob::copyAcrossClockRestart_data()
{
    QTest::addColumn<QVector<RtspTestServer::ClockJump>>("jumps");
    QTest::newRow("back 3 s, then 20 s") << QVector<RtspTestServer::ClockJump>{{2.5, -3}, {4, -20}};
    // More than 60 s below the session's first timestamp: FFmpeg adds 2^32
    // ticks, 13 h at 90 kHz, to the picture's times from then on.
    QTest::newRow("back 3 s, then 70 s below the start")
        << QVector<RtspTestServer::ClockJump>{{2.5, -3}, {4, -70}};
}

// A recorder's playback whose clock starts again inside the period (as some
// recorders' does from one file of the archive to the next): the export
// goes on at the packets' own spacing, drops nothing and squeezes nothing,
// stops after the period's length of pictures, and says it wrote all of it.
void TestExportJob::copyAcrossClockRestart()
{
    QFETCH(QVector<RtspTestServer::ClockJump>, jumps);
    constexpr double kSeconds = 6;
    constexpr int kRate = 25; // the peer's
    constexpr int kFrameSlack = 3;
    constexpr double kSqueezedSeconds = 0.001;
    constexpr double kSyncSeconds = 0.15;
    RtspTestServer rtsp;
    rtsp.addClockJumpMount(QStringLiteral("/restarts"), QStringLiteral("/h264aac"), jumps);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    const QString out =
        QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) +
        QStringLiteral(".mp4");
    const ExportRequest request = live(rtsp.url(QStringLiteral("/restarts")), out, kSeconds);
    const Outcome outcome = runJob(request);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));

    const QJsonObject probe = MediaFixture::probe(request.outPath, true);
    int frames = 0;
    int run = 0;
    int longestRun = 0;
    double previous = -1;
    for (const QJsonValue &value : probe.value(QStringLiteral("packets")).toArray()) {
        const QJsonObject packet = value.toObject();
        if (packet.value(QStringLiteral("codec_type")).toString() != QLatin1String("video"))
            continue;
        ++frames;
        const double dts = packet.value(QStringLiteral("dts_time")).toString().toDouble();
        run = previous >= 0 && dts - previous < kSqueezedSeconds ? run + 1 : 0;
        longestRun = std::max(longestRun, run > 0 ? run + 1 : 0);
        previous = dts;
    }
    const double pictureEnd = trackOf(probe, QStringLiteral("video")).end;
    const double soundEnd = trackOf(probe, QStringLiteral("audio")).end;
    const QString figures =
        QStringLiteral("%1 s in the file (picture to %2 s, sound to %3 s), %4 frames, longest "
                       "run of squeezed frames %5; the job wrote %6 s")
            .arg(durationOf(probe))
            .arg(pictureEnd)
            .arg(soundEnd)
            .arg(frames)
            .arg(longestRun)
            .arg(outcome.writtenSec);
    qInfo().noquote() << figures;
    QVERIFY2(qAbs(durationOf(probe) - kSeconds) <= 1.0, qPrintable(figures));
    QVERIFY2(longestRun == 0, qPrintable(figures));
    QVERIFY2(qAbs(frames - int(kSeconds * kRate)) <= kFrameSlack, qPrintable(figures));
    QVERIFY2(qAbs(pictureEnd - soundEnd) <= kSyncSeconds, qPrintable(figures));
    QVERIFY2(ExportJob::shortfallText(outcome.writtenSec, kSeconds).isEmpty(), qPrintable(figures));
    // The peer's streams jump together: the log gives each jump once, as
    // made, whichever stream met it first, and nothing else.
    QFile log(StreamLog::path());
    QVERIFY(log.open(QIODevice::ReadOnly));
    static const QRegularExpression line(
        QStringLiteral("экспорт в (.+) — время потока \\((видео|звук)\\) скачком ушло "
                       "(назад|вперёд) на ([0-9.]+) с; скачок сглажен"));
    QStringList logged;
    for (const QString &text : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch() && match.captured(1) == request.outPath)
            logged << (match.captured(3) == QStringLiteral("назад") ? QStringLiteral("-")
                                                                    : QStringLiteral("+")) +
                          match.captured(4);
    }
    QStringList made;
    for (const RtspTestServer::ClockJump &jump : jumps)
        made << QStringLiteral("%1%2").arg(jump.by < 0 ? '-' : '+').arg(qAbs(jump.by), 0, 'f', 1);
    QCOMPARE(logged, made);
}

// Someone else's file under the asked name is neither written nor removed:
// the job writes under the next free name, and a failing job leaves the
// other file as it was.
void TestExportJob::keepsFileItDidNotCreate()
{
    const QString theirs = dir.filePath(QStringLiteral("theirs.mp4"));
    QFile file(theirs);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not an export");
    file.close();

    const Outcome failed =
        runJob(download(http.url(QStringLiteral("/gone")), QStringLiteral("theirs.mp4"), 2));
    QVERIFY(failed.message.startsWith(QStringLiteral("Не удалось получить запись: ")));
    MediaFixture::Clip video;
    video.seconds = 2;
    const Outcome done = runJob(download(serve(clip(QStringLiteral("theirs.mkv"), video)),
                                         QStringLiteral("theirs.mp4"), 2));
    QVERIFY2(done.ok, qPrintable(done.message));
    QCOMPARE(done.message, dir.filePath(QStringLiteral("theirs (2).mp4")));
    QVERIFY(!MediaFixture::probe(done.message).isEmpty());

    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not an export"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("theirs (3).mp4"))));
}

void TestExportJob::linksAtItsNameAreLeftAlone_data()
{
    QTest::addColumn<bool>("afterClaim");
    QTest::newRow("a link at the name before the claim") << false;
    QTest::newRow("the claimed file replaced by a link") << true;
}

// In a shared folder another user may put a link at the export's name, also
// between the claim and the job's writing: the operator's file behind it is
// never written, and a file that lost its name is no export done.
void TestExportJob::linksAtItsNameAreLeftAlone()
{
    QFETCH(bool, afterClaim);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString shared = dir.filePath(QStringLiteral("shared-") + tag);
    PlantedLinks traps(shared, dir.filePath(QStringLiteral("own-") + tag));
    QVERIFY(traps.make());
    if (!afterClaim)
        QVERIFY(traps.plant(QStringLiteral("export.mp4")));
    MediaFixture::Clip video;
    video.seconds = 2;
    ExportRequest request = download(serve(clip(QStringLiteral("shared.mkv"), video)),
                                     QStringLiteral("export.mp4"), 2);
    request.outPath = QDir(shared).filePath(QStringLiteral("export.mp4"));
    JobUnderTest run(request);
    run.job.claimOutput({});
    if (afterClaim) {
        QCOMPARE(run.job.request().outPath, request.outPath);
        QVERIFY(QFile::remove(request.outPath));
        QVERIFY(traps.plant(QStringLiteral("export.mp4")));
    }
    run.job.start();
    const Outcome outcome = run.end();

    QVERIFY2(traps.damage().isEmpty(), qPrintable(traps.damage()));
    if (afterClaim) {
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message,
                 QStringLiteral("Файл %1 заменён другим файлом или ссылкой, экспорт не сохранён")
                     .arg(request.outPath));
        QCOMPARE(QDir(shared).entryList(QDir::Files | QDir::System).size(), 1);
        return;
    }
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.message, QDir(shared).filePath(QStringLiteral("export (2).mp4")));
    QVERIFY(!MediaFixture::probe(outcome.message).isEmpty());
}

QTEST_GUILESS_MAIN(TestExportJob)
#include "tst_ExportJob.moc"
