#pragma once

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

#include <vector>

// Gives the first video key frame of an input, and the frames up to the
// first decoding time, the times FFmpeg left out.
//
// FFmpeg's RTSP demuxer hands the first frame of a stream over without PTS
// and DTS: its parser cannot tie the frame to an input packet that carries
// no byte position. A consumer that drops untimed packets (an export, a
// manual recording, a browser's re-muxing) would then begin a whole
// key-frame interval late. A stream with reordered pictures (B-frames) read
// from Matroska begins with frames that have a PTS but no DTS, until the
// demuxer has seen as many frames as the reordering delay; a muxer given
// them warns and guesses. Instead a key frame without DTS and every packet
// after it are held until a video packet with a DTS arrives; the held video
// packets without one get the DTS counted back from it at the stream's frame
// rate, and a key frame without PTS the PTS one frame before the earliest
// held PTS (nothing after a key frame is shown before it). A stream of
// unknown frame rate, or one that gives no DTS for kMaxHeld packets, is left
// as it was read, and so is everything after a first key frame that came
// with its DTS.
class LeadingKeyTimes {
public:
    static constexpr int kMaxHeld = 128;

    // frameRate of the video stream with index videoIndex, whose packets
    // count in timeBase; a rate that is not above 0 turns holding off.
    LeadingKeyTimes(int videoIndex, AVRational frameRate, AVRational timeBase);
    ~LeadingKeyTimes();
    LeadingKeyTimes(const LeadingKeyTimes &) = delete;
    LeadingKeyTimes &operator=(const LeadingKeyTimes &) = delete;

    // For the packets of the input in the order read: whether this one is
    // held. A held packet's data moves in; the caller's packet is left blank.
    bool hold(AVPacket *packet);
    // True once hold passes every further packet on as it is: the first key
    // frame has its DTS, or the held ones have gone out.
    bool settled() const { return done || frameTicks <= 0; }
    // The packets ready to go on, in the order read, with the times filled
    // in; empty while still waiting. The caller frees them.
    std::vector<AVPacket *> takeReady();

private:
    void resolve(int64_t dts);
    void release();

    const int videoIndex;
    const int64_t frameTicks;
    bool holding = false;
    bool done = false;
    std::vector<AVPacket *> held;
    std::vector<AVPacket *> ready;
};
