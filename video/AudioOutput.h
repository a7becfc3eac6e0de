#pragma once

#include "video/AudioMixer.h"

#include <QAudio>
#include <QObject>

#include <atomic>

class AudioPullDevice;
class QAudioOutput;
class StreamDecoder;

// The process's one sound player: a Qt audio output in pull mode at 48 kHz,
// stereo, signed 16-bit, fed by exactly one decoder at a time, the source a
// video grid chose. Pushes of any other decoder are dropped.
//
// Threads: instance, setSource and setVolume on the GUI thread (the audio
// output lives there); push from any decoder thread. The source is compared,
// never dereferenced, so a decoder destroyed while still the source is
// harmless. Without a usable sound device the player stays silent and says so
// once in the stream log.
class AudioOutput : public QObject {
    Q_OBJECT

public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    static constexpr int kOutputBufferBytes = 19200; // 100 ms

    // Made on the first call, never destroyed.
    static AudioOutput *instance();

    // Makes d the source (null: none). Always starts from an empty, priming
    // buffer; starts or resumes the output for a decoder, suspends it for none.
    void setSource(StreamDecoder *d);
    // 48 kHz stereo s16 PCM of decoder d; ignored unless d is the source.
    void push(StreamDecoder *d, const char *data, int bytes);
    // 0 to 1.
    void setVolume(double volume);
    // Creates and starts the output on first use; later calls do nothing.
    void ensureStarted();

    StreamDecoder *currentSource() const { return source.load(); }
    // The output's state and error; StoppedState with an error when no device
    // could be opened, or before the first start.
    QAudio::State state() const;
    QAudio::Error error() const;
    // Bytes the output has pulled, silence included; 0 before it started.
    qint64 bytesPulled() const;
    const AudioMixer &mixer() const { return buffer; }

private:
    AudioOutput();
    void reportIfUnavailable();

    std::atomic<StreamDecoder *> source{nullptr};
    AudioMixer buffer;
    QAudioOutput *output = nullptr;
    AudioPullDevice *device = nullptr;
};
