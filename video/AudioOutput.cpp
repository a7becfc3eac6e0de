#include "video/AudioOutput.h"

#include "core/StreamLog.h"
#include "video/AudioPullDevice.h"

#include <QAudioDeviceInfo>
#include <QAudioFormat>
#include <QAudioOutput>

namespace {

constexpr int kSampleBits = 16;

// Once per process: a machine without sound says so once, not per tile.
std::atomic<bool> g_reported{false};

} // namespace

AudioOutput::AudioOutput() = default;

AudioOutput *AudioOutput::instance()
{
    static AudioOutput *player = new AudioOutput;
    return player;
}

void AudioOutput::setSource(StreamDecoder *d)
{
    buffer.reset();
    source = d;
    if (d) {
        ensureStarted();
        const QAudio::State current = output->state();
        if (output->error() == QAudio::NoError &&
            (current == QAudio::SuspendedState || current == QAudio::StoppedState))
            output->resume();
    } else if (output) {
        output->suspend();
    }
}

void AudioOutput::push(StreamDecoder *d, const char *data, int bytes)
{
    if (!d || d != source.load())
        return;
    buffer.push(data, bytes);
}

void AudioOutput::setVolume(double volume)
{
    ensureStarted();
    output->setVolume(qBound(0.0, volume, 1.0));
}

void AudioOutput::ensureStarted()
{
    if (output)
        return;
    QAudioFormat format;
    format.setSampleRate(kRate);
    format.setChannelCount(kChannels);
    format.setSampleSize(kSampleBits);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setCodec(QStringLiteral("audio/pcm"));

    // The default device may be missing or refuse to open (no sound server,
    // no card); the output then stays stopped with an error and nothing else
    // changes.
    output = new QAudioOutput(QAudioDeviceInfo::defaultOutputDevice(), format, this);
    output->setBufferSize(kOutputBufferBytes);
    connect(output, &QAudioOutput::stateChanged, this, [this] { reportIfUnavailable(); });
    device = new AudioPullDevice(&buffer, this);
    device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    output->start(device);
    reportIfUnavailable();
}

void AudioOutput::reportIfUnavailable()
{
    if (!output || output->error() == QAudio::NoError || output->state() != QAudio::StoppedState)
        return;
    if (!g_reported.exchange(true))
        StreamLog::write(QStringLiteral("Звук: устройство вывода недоступно"));
}

QAudio::State AudioOutput::state() const
{
    return output ? output->state() : QAudio::StoppedState;
}

QAudio::Error AudioOutput::error() const
{
    return output ? output->error() : QAudio::NoError;
}

qint64 AudioOutput::bytesPulled() const
{
    return device ? device->bytesPulled() : 0;
}
