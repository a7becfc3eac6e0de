#include "video/LeadingKeyTimes.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>

LeadingKeyTimes::LeadingKeyTimes(int videoIndex, AVRational frameRate, AVRational timeBase)
    : videoIndex(videoIndex),
      frameTicks(frameRate.num > 0 && frameRate.den > 0 && timeBase.num > 0 && timeBase.den > 0
                     ? av_rescale_q(1, av_inv_q(frameRate), timeBase)
                     : 0)
{
}

LeadingKeyTimes::~LeadingKeyTimes()
{
    for (AVPacket *packet : held)
        av_packet_free(&packet);
    for (AVPacket *packet : ready)
        av_packet_free(&packet);
}

bool LeadingKeyTimes::hold(AVPacket *packet)
{
    if (done || frameTicks <= 0)
        return false;
    const bool video = packet->stream_index == videoIndex;
    if (!holding) {
        if (!video || !(packet->flags & AV_PKT_FLAG_KEY))
            return false;
        if (packet->dts != AV_NOPTS_VALUE) {
            done = true; // a later key frame without times is no stream start
            return false;
        }
        holding = true;
    }
    AVPacket *kept = av_packet_alloc();
    if (!kept) {
        release();
        return false;
    }
    av_packet_move_ref(kept, packet);
    held.push_back(kept);
    if (video && kept->dts != AV_NOPTS_VALUE)
        resolve(kept->dts);
    else if (int(held.size()) >= kMaxHeld)
        release();
    return true;
}

std::vector<AVPacket *> LeadingKeyTimes::takeReady()
{
    std::vector<AVPacket *> out;
    out.swap(ready);
    return out;
}

// held[0] is the key frame, the last held packet the first video one with a
// DTS: the video packets before it were decoded one frame apart. A PTS the
// demuxer gave stays.
void LeadingKeyTimes::resolve(int64_t dts)
{
    std::vector<AVPacket *> video;
    for (AVPacket *packet : held) {
        if (packet->stream_index == videoIndex)
            video.push_back(packet);
    }
    const int64_t count = int64_t(video.size()) - 1;
    int64_t earliest = AV_NOPTS_VALUE;
    for (int64_t i = 0; i < count; ++i) {
        if (video[size_t(i)]->dts == AV_NOPTS_VALUE)
            video[size_t(i)]->dts = dts - (count - i) * frameTicks;
    }
    for (size_t i = 1; i < video.size(); ++i) {
        const int64_t pts = video[i]->pts;
        if (pts != AV_NOPTS_VALUE && (earliest == AV_NOPTS_VALUE || pts < earliest))
            earliest = pts;
    }
    AVPacket *key = video.front();
    if (key->pts == AV_NOPTS_VALUE)
        key->pts =
            earliest == AV_NOPTS_VALUE ? key->dts : std::max(key->dts, earliest - frameTicks);
    release();
}

void LeadingKeyTimes::release()
{
    ready.insert(ready.end(), held.begin(), held.end());
    held.clear();
    holding = false;
    done = true;
}
