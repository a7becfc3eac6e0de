#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <mutex>

// The sound buffer between the one decoder that is the sound source and the
// audio device: 48 kHz stereo signed 16-bit little-endian, 4 bytes a frame.
// It primes 150 ms before playing, trims itself back to 150 ms once it holds
// more than 600 ms (so sound never lags far behind the picture), and fades the
// last 5 ms out on an underrun before priming again.
//
// Threads: push runs on decoder threads, read on the audio backend's thread;
// every member is guarded by one mutex.
class AudioMixer {
public:
    static constexpr int kBytesPerFrame = 4;
    static constexpr int kPrimeBytes = 28800; // 150 ms
    static constexpr int kCapBytes = 115200;  // 600 ms
    static constexpr int kFadeFrames = 240;   // 5 ms

    // Empties the buffer and primes again: no sound of a previous source is
    // heard after a switch.
    void reset();
    // Appends PCM; past the cap the oldest bytes go, keeping the newest
    // kPrimeBytes (up to 3 more, to stay on whole frames).
    void push(const char *data, int bytes);
    // Fills maxSize rounded down to whole frames, with silence while priming
    // and after an underrun; returns that count (the device never runs dry).
    qint64 read(char *data, qint64 maxSize);

    int buffered() const;
    bool isPriming() const;

private:
    mutable std::mutex mutex;
    QByteArray buffer;
    bool priming = true;
};
