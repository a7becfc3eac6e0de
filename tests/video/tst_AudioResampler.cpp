#include "video/AudioResampler.h"

#include <QtTest>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <memory>

namespace {

struct FrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A mono signed 16-bit frame of a 500 Hz sine at the given rate.
Frame sine(int rate, int samples, int amplitude = 8000)
{
    Frame frame(av_frame_alloc());
    frame->format = AV_SAMPLE_FMT_S16;
    frame->sample_rate = rate;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, 1);
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    qint16 *data = reinterpret_cast<qint16 *>(frame->data[0]);
    for (int i = 0; i < samples; ++i)
        data[i] = qint16(amplitude * std::sin(2 * M_PI * 500 * i / rate));
    return frame;
}

} // namespace

// Resampling decoded sound for the player (48 kHz stereo) and the PCM sinks
// (16 kHz mono): output amounts, a rate change mid-stream, unusable frames.
class TestAudioResampler : public QObject {
    Q_OBJECT
private slots:
    void convertsToTarget_data();
    void convertsToTarget();
    void rebuildsOnRateChange();
    void skipsFramesWithoutRate();
};

void TestAudioResampler::convertsToTarget_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::newRow("player 48 kHz stereo") << 2 << 48000;
    QTest::newRow("sinks 16 kHz mono") << 1 << 16000;
}

void TestAudioResampler::convertsToTarget()
{
    QFETCH(int, channels);
    QFETCH(int, rate);
    AudioResampler resampler(channels, rate);
    // One second of 8 kHz sound in 20 frames of 400 samples.
    int total = 0;
    for (int i = 0; i < 20; ++i) {
        const Frame frame = sine(8000, 400);
        const int n = resampler.convert(frame.get());
        QVERIFY(resampler.buffer().size() >= n * channels * 2);
        total += n;
    }
    // The resampler holds back a few samples of filter delay.
    QVERIFY2(total > rate * 98 / 100 && total <= rate, qPrintable(QString::number(total)));

    // Stereo carries the same sound on both channels.
    const qint16 *out = reinterpret_cast<const qint16 *>(resampler.buffer().constData());
    if (channels == 2) {
        for (int i = 0; i < 100; ++i)
            QCOMPARE(out[2 * i], out[2 * i + 1]);
    }
}

void TestAudioResampler::rebuildsOnRateChange()
{
    AudioResampler resampler(1, 16000);
    const Frame narrow = sine(8000, 800);
    QVERIFY(resampler.convert(narrow.get()) > 0);
    QCOMPARE(resampler.inputRate(), 8000);

    // The camera switches to 16 kHz: a new context at the first such frame,
    // one sample out per sample in.
    int total = 0;
    for (int i = 0; i < 10; ++i) {
        const Frame wide = sine(16000, 1600);
        total += resampler.convert(wide.get());
        QCOMPARE(resampler.inputRate(), 16000);
    }
    QVERIFY2(total > 15500 && total <= 16000, qPrintable(QString::number(total)));
}

void TestAudioResampler::skipsFramesWithoutRate()
{
    AudioResampler resampler(2, 48000);
    const Frame good = sine(8000, 400);
    QVERIFY(resampler.convert(good.get()) > 0);
    const Frame silent = sine(8000, 400);
    silent->sample_rate = 0;
    QCOMPARE(resampler.convert(silent.get()), 0);
    QCOMPARE(resampler.convert(nullptr), 0);
    // The context made for the good frames stays.
    QVERIFY(resampler.hasContext());
    QCOMPARE(resampler.inputRate(), 8000);
}

QTEST_APPLESS_MAIN(TestAudioResampler)
#include "tst_AudioResampler.moc"
