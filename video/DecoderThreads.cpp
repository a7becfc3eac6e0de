#include "video/DecoderThreads.h"

#include "video/HwDevices.h"

#include <QtGlobal>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>

namespace {

constexpr qint64 kSmallPixels = HwDevices::kSmallPixels;
// 1920x1080 coded in 16-line macroblocks or 64-line coding units.
constexpr qint64 kFullHdPixels = 1920 * 1088;
constexpr int kSubStreamThreads = 2;

std::atomic<int> g_held{0};

bool small(int width, int height)
{
    return qint64(width) * height < kSmallPixels;
}

} // namespace

DecoderThreads::Choice DecoderThreads::choose(AVCodecID codec, int width, int height, bool sub,
                                              int others)
{
    Choice choice;
    choice.type = FF_THREAD_SLICE;
    if (small(width, height)) {
        choice.count = 1;
    } else if (codec == AV_CODEC_ID_HEVC) {
        const bool large = qint64(width) * height > kFullHdPixels;
        choice.count = large && others == 0 ? kLargeHevcThreads : 1;
    } else {
        choice.count = sub ? kSubStreamThreads : 0;
    }
    return choice;
}

void DecoderThreads::Hold::take(int width, int height)
{
    if (held || small(width, height))
        return;
    held = true;
    ++g_held;
}

void DecoderThreads::Hold::release()
{
    if (!held)
        return;
    held = false;
    --g_held;
}

int DecoderThreads::held()
{
    return g_held.load();
}
