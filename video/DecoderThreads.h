#pragma once

#include <cstdint> // FFmpeg's headers need its constant macros in C++

extern "C" {
#include <libavcodec/codec_id.h>
}

// How a stream decoded on the CPU spreads over FFmpeg's slice threads, by
// codec, picture size and load. Frame threads are never used: they hold
// frames back, and the decoders open with low delay.
//
// - Below 1280x720 one thread: a big wall's many small streams share the
//   cores among themselves.
// - H.265: FFmpeg decodes a frame's wavefront rows on slice threads, which
//   costs 40 % more CPU per frame with four threads and nearly twice as
//   much with FFmpeg's own count. Up to 1080p one thread decodes a frame in
//   about a tenth of a frame's time at 25 fps, so it gets one; a larger
//   picture gets kLargeHevcThreads (a 4K frame in about 10 ms instead of 18)
//   while it is the only stream above the small size that the process
//   decodes on the CPU, and one beside others.
// - Other codecs split a frame only where the encoder cut it into slices,
//   where threads cost next to nothing: FFmpeg's own count for a main
//   stream, two for a sub stream.
//
// Threads: any; the count of streams is atomic.
class DecoderThreads {
public:
    static constexpr int kLargeHevcThreads = 4;

    struct Choice {
        int type = 0;  // FF_THREAD_SLICE
        int count = 1; // 0: FFmpeg chooses
        bool operator==(const Choice &other) const
        {
            return type == other.type && count == other.count;
        }
    };

    // For a stream of this codec and size; others: how many streams above
    // the small size the process decodes on the CPU besides this one.
    static Choice choose(AVCodecID codec, int width, int height, bool sub, int others);

    // A stream above the small size decoded on the CPU, counted from its
    // decoder's opening to the session's end; small streams are not.
    class Hold {
    public:
        Hold() = default;
        ~Hold() { release(); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        // Counts the stream when it is above the small size.
        void take(int width, int height);
        void release();

    private:
        bool held = false;
    };

    // Streams counted now.
    static int held();
};
