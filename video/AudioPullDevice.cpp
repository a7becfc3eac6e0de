#include "video/AudioPullDevice.h"

#include "video/AudioMixer.h"

namespace {

// Always "plenty": an output that sees fewer bytes may consider the device
// drained and stop.
constexpr qint64 kAlwaysAvailable = 65536;

} // namespace

AudioPullDevice::AudioPullDevice(AudioMixer *mixer, QObject *parent)
    : QIODevice(parent), owner(mixer)
{
}

AudioPullDevice::~AudioPullDevice() = default;

bool AudioPullDevice::isSequential() const
{
    return true;
}

qint64 AudioPullDevice::bytesAvailable() const
{
    return kAlwaysAvailable;
}

qint64 AudioPullDevice::readData(char *data, qint64 maxSize)
{
    const qint64 n = owner->read(data, maxSize);
    pulled += n;
    return n;
}

qint64 AudioPullDevice::writeData(const char *, qint64)
{
    return -1;
}
