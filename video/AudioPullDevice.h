#pragma once

#include <QIODevice>

#include <atomic>

class AudioMixer;

// The read-only device the audio output pulls from: every read is served by
// the mixer, which answers with sound or silence but never runs dry, so the
// output never sees an end of data.
//
// Threads: read on whatever thread the audio backend uses; the mixer locks.
class AudioPullDevice : public QIODevice {
    Q_OBJECT

public:
    AudioPullDevice(AudioMixer *owner, QObject *parent = nullptr);
    ~AudioPullDevice() override;

    bool isSequential() const override;
    qint64 bytesAvailable() const override;

    // Bytes handed to the output so far, silence included.
    qint64 bytesPulled() const { return pulled; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    AudioMixer *const owner;
    std::atomic<qint64> pulled{0};
};
