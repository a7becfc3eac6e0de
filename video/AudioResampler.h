#pragma once

#include <QByteArray>

struct AVFrame;
struct SwrContext;

// Converts decoded audio frames to interleaved signed 16-bit samples at one
// fixed rate and channel count. The FFmpeg context is rebuilt whenever the
// input's rate, sample format or channel count changes (a camera switching
// from 8 kHz to 16 kHz mid-stream), so one resampler serves a whole session.
//
// Not thread-safe: each resampler belongs to the one thread that feeds it.
class AudioResampler {
public:
    AudioResampler(int channels, int rate);
    ~AudioResampler();
    AudioResampler(const AudioResampler &) = delete;
    AudioResampler &operator=(const AudioResampler &) = delete;

    // Converts the frame into buffer(); returns the number of sample frames
    // written (each channels() × 2 bytes), 0 when nothing came out or the
    // frame cannot be converted (no rate, no context). A context that fails to
    // initialise is made again at the next frame.
    int convert(const AVFrame *frame);

    int channels() const { return targetChannels; }
    int rate() const { return targetRate; }
    const QByteArray &buffer() const { return out; }
    // Whether a context exists, made for this input rate (for tests).
    bool hasContext() const { return context != nullptr; }
    int inputRate() const { return inRate; }

private:
    bool prepare(const AVFrame *frame);
    void reset();

    const int targetChannels;
    const int targetRate;
    SwrContext *context = nullptr;
    int inRate = 0;
    int inFormat = -1;
    int inChannels = 0;
    QByteArray out;
};
