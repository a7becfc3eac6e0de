#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;

// Carries the timeline of a stream copy across breaks in its source's clock.
// A camera whose encoder restarts or whose clock is set sends timestamps that
// jump back, or forward by far more than the time that passed. Written as
// they come, such a jump drops what lies before the file's start and
// squeezes what follows into a tick apart until the source catches up, or
// leaves a gap of hours.
//
// FFmpeg adds 2^32 ticks (hours) to a timestamp of an RTP or other wrapping
// stream that falls more than 60 s below the first one it saw, and the
// reference it takes that from is shared by all streams of the input. A
// step of a whole number of such wraps in a stream's own ticks is that
// correction and not the camera's: it is taken back out (the packet calls,
// given the stream's wrap bits) before anything looks at the time. What
// remains is bridged.
//
// A packet whose decoding time breaks from the one before it is placed
// where the stream's own spacing puts it (the previous packet's duration,
// else the previous step; the real time that passed instead, where that is
// known and longer by more than kBreakUs), and the stream goes on from there
// shifted by as much: nothing is dropped or squeezed. The streams of one
// camera jump together: a stream that breaks where another stream's shift
// puts it in line takes that shift, so they stay together, and only the
// first of them reports the jump.
//
// A step back of more than kBreakUs is a break. A step forward is one only
// for a live source, whose packets come with their arrival times, and only
// when it outruns by more than kBreakUs the time that passed: the real time
// since the stream's previous packet, or as far as the copy's other streams
// went on meanwhile (a picture that paused while the sound went on, pictures
// lost while the program stalled and then read in a burst). In a recording a
// step forward is a gap between its pieces and stays. Smaller steps are the
// source's own jitter and corrections (pictures reordered around B-frames
// keep their decoding times rising; a sound source re-timed to the wall
// clock moves half a second) and keep their times.
//
// Times in microseconds unless named ticks. One thread.
class TimelineBridge {
public:
    static constexpr qint64 kBreakUs = 1000000;
    // Breaks reported by takeJumps over a bridge's life; later ones are
    // bridged all the same, without a report each.
    static constexpr int kReportedJumps = 16;
    // AVStream::pts_wrap_bits of a stream whose timestamps never wrap.
    static constexpr int kNoWrap = 64;

    // One bridged break.
    struct Jump {
        int stream = 0;
        // How far the source's clock moved against the file's timeline:
        // below 0 back, above 0 forward.
        qint64 byUs = 0;
        bool last = false; // the last one reported
    };

    // streams: indices 0 to streams - 1. realTime: a live source, see above.
    TimelineBridge(int streams, bool realTime);

    // The packet that opens the copy, decoded at dtsUs and arrived at
    // arrivalUs: every stream's timeline starts there. Without a call the
    // first packet placed opens it.
    void start(qint64 dtsUs, qint64 arrivalUs = 0);
    // A packet of stream decoded at dtsUs that lasts durationUs (0 unknown)
    // and arrived at arrivalUs (read only for a live source): the shift to
    // add to its decoding and presentation times.
    qint64 place(int stream, qint64 dtsUs, qint64 durationUs = 0, qint64 arrivalUs = 0);
    // place for a packet's own times in ticks of timeBase, from a stream
    // whose timestamps wrap at wrapBits (kNoWrap: never): *pts and *dts
    // (either may be AV_NOPTS_VALUE, not both) are moved in place, across
    // FFmpeg's wrap and any break.
    void placeTicks(int stream, qint64 *pts, qint64 *dts, qint64 durationTicks, AVRational timeBase,
                    int wrapBits, qint64 arrivalUs = 0);
    // placeTicks for a demuxed packet, its times moved in place.
    void placePacket(int stream, AVPacket *packet, AVRational timeBase, int wrapBits,
                     qint64 arrivalUs = 0);
    // The breaks bridged since the last call, oldest first.
    std::vector<Jump> takeJumps();

    // "время потока (видео) скачком ушло назад на 10.0 с; …": a line for the
    // stream log, after the copy's own words.
    static QString describe(const Jump &jump, const QString &streamName);

private:
    struct Track {
        bool seen = false;
        qint64 lastDtsUs = 0;     // the source's time of the previous packet
        qint64 lastArrivalUs = 0; // when it came
        qint64 headSeenUs = 0;    // the copy's head after it was placed
        qint64 gapUs = 0;         // the spacing after it
        qint64 shiftUs = 0;       // added to the source's times
        qint64 unwrapTicks = 0;   // FFmpeg's wraps taken out, in the stream's ticks
        qint64 wrapUs = 0;        // one wrap of the stream, 0 for none
    };

    // Moves the decoding time (else the presentation time) by whole wraps
    // next to the stream's previous one, and the presentation time next to
    // it.
    void unwrap(int stream, qint64 *pts, qint64 *dts, AVRational timeBase, int wrapBits);
    // The wraps that put a stream's first time next to the stream placed
    // last: its own, and the other stream's when that one came wrapped.
    qint64 firstUnwrapUs(qint64 distanceUs, qint64 ownWrapUs) const;
    // Where a packet of a stream at dtsUs that breaks goes: its shift.
    qint64 bridge(int stream, qint64 dtsUs, qint64 passedUs);

    const bool realTime;
    bool started = false;
    qint64 startDtsUs = 0;
    qint64 startArrivalUs = 0;
    qint64 headUs = 0;   // the latest time placed on the copy's timeline
    int lastStream = -1; // the stream placed last
    std::vector<Track> tracks;
    std::vector<Jump> jumps;
    int reported = 0;
};
