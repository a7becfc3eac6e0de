#include "video/AudioMixer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kChannels = 2;

qint64 wholeFrames(qint64 bytes)
{
    return bytes - bytes % AudioMixer::kBytesPerFrame;
}

// Scales the last count frames ending at end down to silence: the k-th by
// (count - k) / count.
void fadeOut(char *end, int count)
{
    qint16 *samples = reinterpret_cast<qint16 *>(end) - count * kChannels;
    for (int k = 0; k < count; ++k) {
        for (int c = 0; c < kChannels; ++c) {
            qint16 &sample = samples[k * kChannels + c];
            sample = qint16(int(sample) * (count - k) / count);
        }
    }
}

} // namespace

void AudioMixer::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    buffer.clear();
    priming = true;
}

void AudioMixer::push(const char *data, int bytes)
{
    if (!data || bytes <= 0)
        return;
    std::lock_guard<std::mutex> lock(mutex);
    buffer.append(data, bytes);
    if (buffer.size() > kCapBytes)
        buffer.remove(0, int(wholeFrames(buffer.size() - kPrimeBytes)));
}

qint64 AudioMixer::read(char *data, qint64 maxSize)
{
    const qint64 want = wholeFrames(std::max<qint64>(maxSize, 0));
    std::lock_guard<std::mutex> lock(mutex);
    if (priming) {
        if (buffer.size() < kPrimeBytes) {
            std::memset(data, 0, size_t(want));
            return want;
        }
        priming = false;
    }
    const qint64 n = wholeFrames(std::min<qint64>(buffer.size(), want));
    std::memcpy(data, buffer.constData(), size_t(n));
    buffer.remove(0, int(n));
    if (n < want) {
        const int count = int(std::min<qint64>(n / kBytesPerFrame, kFadeFrames));
        if (count > 0)
            fadeOut(data + n, count);
        priming = true;
        std::memset(data + n, 0, size_t(want - n));
    }
    return want;
}

int AudioMixer::buffered() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return buffer.size();
}

bool AudioMixer::isPriming() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return priming;
}
