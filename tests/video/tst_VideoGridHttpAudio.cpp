#include "GridFixtures.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "fakes/FakeMjpegCamera.h"
#include "fakes/PulseSinkServer.h"
#include "video/AudioOutput.h"
#include "video/HttpAudio.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <utility>

namespace {

using GridFixtures::customDevice;

const QString kVideoPath = QStringLiteral("/video.mjpg");
const QString kAudioPath = QStringLiteral("/live/sound.cgi");
// What the camera's start page names, query included, as cameras do.
const QString kAudioAddress = kAudioPath + QStringLiteral("?ch=1");
const QString kOn = QStringLiteral("Звук включён");
const QString kSearching = QStringLiteral("Поиск звука…");

constexpr int kVideoFps = 10;
constexpr int kVideoWidth = 320;
constexpr int kVideoHeight = 240;
constexpr int kAudioRate = 8000;
constexpr int kToneHz = 700;
constexpr int kAmplitude = 8000;
constexpr int kMulawPartSamples = 320; // 40 ms parts

constexpr int kOutputRate = AudioOutput::kRate;
constexpr int kOutputFrameBytes = AudioOutput::kChannels * 2;
constexpr int kWindowFrames = kOutputRate / 10; // 100 ms of output
constexpr int kWindowStep = kWindowFrames / 10;
constexpr double kToneTolerance = 0.05;
// A sine of amplitude A has an RMS of A/√2; mono spread to stereo keeps that
// or takes 3 dB off each channel. Anything far off is wrong decoding or gain.
constexpr double kToneRms = kAmplitude / M_SQRT2;
constexpr double kMinOutputRms = kToneRms * M_SQRT1_2 * 0.7;
constexpr double kMaxOutputRms = kToneRms * 1.2;
constexpr double kRecordedRmsTolerance = 0.1; // mu-law rounding is far smaller

constexpr int kPlayTimeoutMs = 30000;
constexpr int kSearchTimeoutMs = 45000;
constexpr int kSoundTimeoutMs = 20000;
constexpr int kSoundPollMs = 250;
constexpr int kFileTimeoutMs = 20000;
constexpr int kRecordMs = 3000;
constexpr double kMinRecordedSeconds = 1.5;
constexpr double kDurationSlackSeconds = 1.0;
constexpr int kMinVideoPackets = 10;
constexpr int kToolTimeoutMs = 60000;
constexpr int kShutdownMs = 20000;

struct Tone {
    double rms = 0.0;
    double hz = 0.0;
};

// Level and frequency (by zero crossings) of count samples taken every
// stride-th from samples, played at rate.
Tone analyse(const qint16 *samples, int count, int stride, int rate)
{
    Tone tone;
    if (count <= 1)
        return tone;
    double sum = 0.0;
    int crossings = 0;
    for (int i = 0; i < count; ++i) {
        const double v = samples[i * stride];
        sum += v * v;
        if (i > 0 && (samples[(i - 1) * stride] < 0) != (v < 0))
            ++crossings;
    }
    tone.rms = std::sqrt(sum / count);
    tone.hz = crossings / 2.0 / (double(count) / rate);
    return tone;
}

// The loudest 100 ms of the left channel of 48 kHz stereo s16le PCM: where
// the output played the most sound, the tone must be heard.
Tone loudestWindow(const QByteArray &pcm)
{
    const qint16 *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int frames = pcm.size() / kOutputFrameBytes;
    Tone best;
    for (int first = 0; first + kWindowFrames <= frames; first += kWindowStep) {
        const Tone tone = analyse(samples + first * AudioOutput::kChannels, kWindowFrames,
                                  AudioOutput::kChannels, kOutputRate);
        if (tone.rms > best.rms)
            best = tone;
    }
    return best;
}

bool isTone(const Tone &tone, double minRms, double maxRms)
{
    return tone.rms >= minRms && tone.rms <= maxRms &&
           std::abs(tone.hz - kToneHz) <= kToneHz * kToneTolerance;
}

QString describe(const Tone &tone)
{
    return QStringLiteral("RMS %1, %2 Hz").arg(tone.rms, 0, 'f', 0).arg(tone.hz, 0, 'f', 1);
}

QString logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs a tool to its end; its standard output, or empty with *why set.
QByteArray runTool(const QString &program, const QStringList &arguments, QString *why)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        *why = QStringLiteral("%1 failed: %2 %3")
                   .arg(program, tool.errorString(), QString::fromLocal8Bit(tool.readAllStandardError()));
        return QByteArray();
    }
    return tool.readAllStandardOutput();
}

} // namespace

// The separate HTTP sound of an MJPEG camera, named on the camera's start
// page, end to end through a video grid: the tile's sound reaches a real
// sound server (a PulseAudio null sink started by the test, its monitor
// recorded with parec), and a manual recording of the tile holds the camera's
// video and that sound.
class TestVideoGridHttpAudio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void soundPlaysAndIsRecorded_data();
    void soundPlaysAndIsRecorded();

private:
    QByteArray hearOutput(const QString &label);

    PulseSinkServer pulse;
};

void TestVideoGridHttpAudio::initTestCase()
{
    QVERIFY(pulse.isValid());
    StreamLog::init(false);
    QString why;
    // Before the first use of the audio back-end, which connects once.
    if (!pulse.start(&why))
        QSKIP(qPrintable(why));
}

void TestVideoGridHttpAudio::cleanupTestCase()
{
    AudioOutput::instance()->setSource(nullptr);
    StreamManager::instance()->shutdown(kShutdownMs);
    pulse.stop();
}

void TestVideoGridHttpAudio::init()
{
    // Each row's camera is searched afresh, even on a reused port.
    HttpAudio::clearCacheForTest();
}

// Records the sink's monitor until the loudest 100 ms of it is the tone at
// its level, or the time-out; returns what was heard.
QByteArray TestVideoGridHttpAudio::hearOutput(const QString &label)
{
    QString why;
    if (!pulse.startRecording(AudioOutput::kChannels, kOutputRate, &why)) {
        qWarning("%s: %s", qPrintable(label), qPrintable(why));
        return QByteArray();
    }
    QByteArray pcm;
    QDeadlineTimer deadline(kSoundTimeoutMs);
    while (!deadline.hasExpired()) {
        QTest::qWait(kSoundPollMs);
        pcm += pulse.takeRecorded();
        if (isTone(loudestWindow(pcm), kMinOutputRms, kMaxOutputRms))
            break;
    }
    pulse.stopRecording(); // what came after the tone is not needed
    return pcm;
}

void TestVideoGridHttpAudio::soundPlaysAndIsRecorded_data()
{
    QTest::addColumn<bool>("wav");
    QTest::addColumn<QString>("codec");

    QTest::newRow("WAV stream") << true << "pcm_s16le";
    QTest::newRow("multipart audio/basic") << false << "pcm_mulaw";
}

void TestVideoGridHttpAudio::soundPlaysAndIsRecorded()
{
    QFETCH(bool, wav);
    QFETCH(QString, codec);

    FakeMjpegCamera camera;
    QVERIFY(camera.listen());
    QVERIFY(camera.listenLive());
    QVERIFY(camera.liveMjpeg(kVideoPath, kVideoFps, kVideoWidth, kVideoHeight));
    // The start page shows the video and names the sound as a player
    // parameter; the sound is at none of the usual addresses.
    camera.page(QStringLiteral("/"),
                "<html><body><img src=\"" + kVideoPath.toUtf8() +
                    "\"><object type=\"application/x-player\">"
                    "<param name=\"AudioUrl\" value=\"" +
                    kAudioAddress.toUtf8() + "\"></object></body></html>");
    if (wav)
        camera.liveWav(kAudioPath, kAudioRate, kToneHz, kAmplitude);
    else
        camera.liveMulaw(kAudioPath, "audio/basic;rate=8000", kAudioRate, kToneHz, kAmplitude,
                         kMulawPartSamples);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), camera.liveUrl(kVideoPath))};
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));

    QString file;
    double spanSeconds = 0.0;
    {
        VideoGrid grid(&store);
        grid.resize(800, 600);
        grid.assignCamera(0, QStringLiteral("cam/1"));
        const VideoGrid::Tile &tile = grid.tiles[0];
        QTRY_VERIFY_WITH_TIMEOUT(tile.decoder && tile.decoder->state == 1 && tile.decoder->frameSeq > 0,
                                 kPlayTimeoutMs);
        StreamDecoder *decoder = tile.decoder.get();

        // Sound on: the camera's sound is searched for, found and played.
        grid.toggleAudio(0);
        QVERIFY2(tile.toast == kSearching || tile.toast == kOn, qPrintable(tile.toast));
        QCOMPARE(AudioOutput::instance()->currentSource(), decoder);
        QCOMPARE(AudioOutput::instance()->error(), QAudio::NoError);
        QTRY_COMPARE_WITH_TIMEOUT(decoder->httpAudioState.load(), 2, kSearchTimeoutMs);
        QVERIFY(decoder->hasAudio);
        QTRY_COMPARE_WITH_TIMEOUT(tile.toast, kOn, kSearchTimeoutMs);
        QVERIFY2(logText().contains(QStringLiteral("звук по HTTP — %1").arg(kAudioAddress)),
                 qPrintable(logText().right(2000)));
        // Found on the page: none of the well-known addresses was tried.
        for (const FakeHttpServer::Request &request : camera.http().requests())
            QCOMPARE(request.path, QStringLiteral("/"));
        QVERIFY(camera.liveConnections(kAudioPath) >= 1);

        const Tone heard = loudestWindow(hearOutput(QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY2(isTone(heard, kMinOutputRms, kMaxOutputRms), qPrintable(describe(heard)));

        // A manual recording of the tile takes the picture and the sound.
        QElapsedTimer span;
        span.start();
        grid.toggleRecording(0);
        QCOMPARE(grid.recordingCount(), 1);
        const std::shared_ptr<StreamDecoder> recorder = tile.recordDecoder;
        QCOMPARE(recorder.get(), decoder); // one connection to the camera for both
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->recordingFile().isEmpty(), kFileTimeoutMs);
        file = recorder->recordingFile();
        QVERIFY(file.startsWith(store.recordDirSetting + QLatin1Char('/')));
        // Neither H.264 nor HEVC: Matroska.
        QVERIFY2(file.endsWith(QStringLiteral(".mkv")), qPrintable(file));
        QTest::qWait(kRecordMs);
        grid.toggleRecording(0);
        spanSeconds = span.elapsed() / 1000.0;
        QCOMPARE(grid.recordingCount(), 0);
        QCOMPARE(tile.toast, QStringLiteral("Запись остановлена"));
    }
    QCOMPARE(AudioOutput::instance()->currentSource(), nullptr); // the grid took its sound along
    // The file is complete once its decoder is gone.
    StreamManager::instance()->shutdown(kShutdownMs);
    QCOMPARE(StreamManager::instance()->aliveCount(), 0);

    QString why;
    const QByteArray probe = runTool(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
         QStringLiteral("-show_entries"),
         QStringLiteral("stream=codec_type,codec_name,sample_rate,channels,nb_read_packets:format=duration"),
         QStringLiteral("-of"), QStringLiteral("json"), file},
        &why);
    QVERIFY2(!probe.isEmpty(), qPrintable(why));
    const QJsonObject info = QJsonDocument::fromJson(probe).object();
    // Exactly one picture and one sound stream.
    const QJsonArray streams = info.value(QStringLiteral("streams")).toArray();
    QVERIFY2(streams.size() == 2, probe.constData());
    QJsonObject video = streams.at(0).toObject();
    QJsonObject audio = streams.at(1).toObject();
    if (video.value(QStringLiteral("codec_type")).toString() != QStringLiteral("video"))
        std::swap(video, audio);
    QCOMPARE(video.value(QStringLiteral("codec_type")).toString(), QStringLiteral("video"));
    QCOMPARE(audio.value(QStringLiteral("codec_type")).toString(), QStringLiteral("audio"));
    QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("mjpeg"));
    QVERIFY2(video.value(QStringLiteral("nb_read_packets")).toString().toInt() >= kMinVideoPackets,
             probe.constData());
    QCOMPARE(audio.value(QStringLiteral("codec_name")).toString(), codec);
    QCOMPARE(audio.value(QStringLiteral("sample_rate")).toString().toInt(), kAudioRate);
    QCOMPARE(audio.value(QStringLiteral("channels")).toInt(), 1);
    const double duration =
        info.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    // No more than the time it ran, and most of the few seconds it recorded.
    QVERIFY2(duration >= kMinRecordedSeconds && duration <= spanSeconds + kDurationSlackSeconds,
             qPrintable(QStringLiteral("%1 s of %2 s").arg(duration).arg(spanSeconds)));

    // The recorded sound is the camera's tone, covering most of the file.
    const QByteArray pcm = runTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"), QStringLiteral("-i"), file,
         QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-f"), QStringLiteral("s16le"),
         QStringLiteral("-acodec"), QStringLiteral("pcm_s16le"), QStringLiteral("-")},
        &why);
    const int samples = pcm.size() / 2;
    const double soundSeconds = double(samples) / kAudioRate;
    QVERIFY2(soundSeconds >= duration / 2 && soundSeconds <= duration + kDurationSlackSeconds,
             qPrintable(QStringLiteral("%1 s of sound in %2 s %3").arg(soundSeconds).arg(duration).arg(why)));
    const Tone recorded =
        analyse(reinterpret_cast<const qint16 *>(pcm.constData()), samples, 1, kAudioRate);
    QVERIFY2(isTone(recorded, kToneRms * (1 - kRecordedRmsTolerance), kToneRms * (1 + kRecordedRmsTolerance)),
             qPrintable(describe(recorded)));
}

int main(int argc, char *argv[])
{
    // Nothing is shown, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestVideoGridHttpAudio test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridHttpAudio.moc"
