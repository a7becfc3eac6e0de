#include "core/StreamLog.h"
#include "fakes/PulseSinkServer.h"
#include "video/AudioOutput.h"
#include "video/StreamDecoder.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kToneHz = 1000;
constexpr int kMediaSeconds = 8;
constexpr int kPlayTimeoutMs = 10000;
constexpr int kRecordMs = 1500;
constexpr int kAnalysedFrames = kRate / 2; // the last half second recorded
// A 1/8 full-scale sine (ffmpeg's default), 3 dB lower per channel after the
// mono to stereo mix: an RMS of about 2000. Silence is far below.
constexpr double kMinRms = 1000.0;
constexpr double kToneTolerance = 0.05;

struct Tone {
    double rms = 0.0;
    double hz = 0.0;
};

// Level and frequency (by zero crossings) of the left channel of s16le
// stereo PCM.
Tone analyse(const QByteArray &pcm, int frames)
{
    const qint16 *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int total = pcm.size() / 4;
    const int first = std::max(0, total - frames);
    double sum = 0.0;
    int crossings = 0;
    for (int i = first; i < total; ++i) {
        const double v = samples[2 * i];
        sum += v * v;
        if (i > first && (samples[2 * (i - 1)] < 0) != (v < 0))
            ++crossings;
    }
    const int n = total - first;
    Tone tone;
    if (n > 0) {
        tone.rms = std::sqrt(sum / n);
        tone.hz = crossings / 2.0 / (double(n) / kRate);
    }
    return tone;
}

} // namespace

// The sound player against a real sound server: a PulseAudio daemon with a
// null sink, started by the test in a runtime directory of its own, receives
// the 1 kHz tone of a decoder that is the player's source; its monitor is
// recorded with parec.
class TestAudioOutputPulse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void toneReachesSink();

private:
    PulseSinkServer pulse;
    QTemporaryDir mediaDir;
};

void TestAudioOutputPulse::initTestCase()
{
    QVERIFY(pulse.isValid() && mediaDir.isValid());
    StreamLog::init(false);
    QString why;
    // Before the first use of the audio back-end, which connects once.
    if (!pulse.start(&why))
        QSKIP(qPrintable(why));
}

void TestAudioOutputPulse::cleanupTestCase()
{
    AudioOutput::instance()->setSource(nullptr);
    pulse.stop();
}

void TestAudioOutputPulse::toneReachesSink()
{
    const QString media = mediaDir.filePath(QStringLiteral("tone.mkv"));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"),
                  QStringLiteral("error"),
                  QStringLiteral("-nostdin"),
                  QStringLiteral("-y"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=320x240:rate=25"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=%1:sample_rate=%2").arg(kToneHz).arg(kRate),
                  QStringLiteral("-t"),
                  QString::number(kMediaSeconds),
                  QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),
                  QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"),
                  QStringLiteral("-g"),
                  QStringLiteral("25"),
                  QStringLiteral("-c:a"),
                  QStringLiteral("aac"),
                  media});
    QVERIFY2(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0, ffmpeg.readAll().constData());

    // A file played at its own pace, nobody viewing the picture, sound on.
    StreamDecoder::Options options;
    options.url = media;
    options.playback = true;
    auto decoder = std::make_unique<StreamDecoder>(options);
    decoder->audioOn = true;
    AudioOutput *player = AudioOutput::instance();
    player->setSource(decoder.get());
    QCOMPARE(player->error(), QAudio::NoError);
    QTRY_VERIFY_WITH_TIMEOUT(decoder->hasAudio && decoder->state == 1, kPlayTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!player->mixer().isPriming(), kPlayTimeoutMs);
    QCOMPARE(player->state(), QAudio::ActiveState);

    QString why;
    QVERIFY2(pulse.startRecording(kChannels, kRate, &why), qPrintable(why));
    const qint64 pulledBefore = player->bytesPulled();
    QTest::qWait(kRecordMs);
    const QByteArray pcm = pulse.stopRecording();

    // The output kept pulling in real time (about 192000 bytes a second).
    const qint64 pulled = player->bytesPulled() - pulledBefore;
    QVERIFY2(pulled > kRate * 4 * kRecordMs / 1000 / 2, qPrintable(QString::number(pulled)));
    QVERIFY2(pcm.size() >= kAnalysedFrames * 4, qPrintable(QString::number(pcm.size())));
    const Tone tone = analyse(pcm, kAnalysedFrames);
    QVERIFY2(tone.rms > kMinRms, qPrintable(QString::number(tone.rms)));
    QVERIFY2(std::abs(tone.hz - kToneHz) < kToneHz * kToneTolerance,
             qPrintable(QString::number(tone.hz)));

    // Switching the source off silences the sink.
    player->setSource(nullptr);
    QCOMPARE(player->state(), QAudio::SuspendedState);
    decoder.reset();
}

QTEST_GUILESS_MAIN(TestAudioOutputPulse)
#include "tst_AudioOutputPulse.moc"
