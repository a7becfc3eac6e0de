#include "video/AudioResampler.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace {

// Room for what the resampler still holds from earlier frames.
constexpr int kExtraSamples = 256;
constexpr int kBytesPerSample = 2;

} // namespace

AudioResampler::AudioResampler(int channels, int rate) : targetChannels(channels), targetRate(rate)
{
}

AudioResampler::~AudioResampler()
{
    reset();
}

void AudioResampler::reset()
{
    swr_free(&context);
    inRate = 0;
    inFormat = -1;
    inChannels = 0;
}

bool AudioResampler::prepare(const AVFrame *frame)
{
    const int channels = frame->ch_layout.nb_channels;
    if (context && frame->sample_rate == inRate && frame->format == inFormat &&
        channels == inChannels)
        return true;
    reset();
    if (channels <= 0 || frame->sample_rate <= 0)
        return false;

    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, targetChannels);
    // Some demuxers leave the order unspecified; swresample wants a real
    // layout to build its mixing matrix.
    AVChannelLayout inLayout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, channels);
    else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0)
        return false;
    const int made =
        swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, targetRate, &inLayout,
                            AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || swr_init(context) < 0) {
        swr_free(&context);
        return false;
    }
    inRate = frame->sample_rate;
    inFormat = frame->format;
    inChannels = channels;
    return true;
}

int AudioResampler::convert(const AVFrame *frame)
{
    if (!frame || frame->sample_rate <= 0 || !prepare(frame))
        return 0;
    const int capacity =
        int(av_rescale_rnd(frame->nb_samples, targetRate, frame->sample_rate, AV_ROUND_UP)) +
        kExtraSamples;
    out.resize(targetChannels * capacity * kBytesPerSample);
    uint8_t *target = reinterpret_cast<uint8_t *>(out.data());
    const int converted =
        swr_convert(context, &target, capacity, const_cast<const uint8_t **>(frame->extended_data),
                    frame->nb_samples);
    return converted > 0 ? converted : 0;
}
