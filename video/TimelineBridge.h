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
// jump back, or forward by far more than the time that passed; FFmpeg adds
// 2^32 ticks (hours) to a timestamp that falls more than 60 s below a
// stream's first. Written as they come, such a jump drops what lies before
// the file's start and squeezes what follows into a tick apart until the
// source catches up, or leaves a gap of hours.
//
// Each stream of the copy is followed on its own. A packet whose decoding
// time breaks from the one before it is placed where the stream's own
// spacing puts it (the previous packet's duration, else the previous step,
// and no earlier than the real time that passed, where that is known), and
// the stream goes on from there shifted by as much: nothing is dropped or
// squeezed. Streams whose clock jumps together get the same shift and stay
// together.
//
// A step back of more than kBreakUs is a break. A step forward is one only
// for a live source, whose packets come with their arrival times, and only
// when it outruns the real time that passed by more than kBreakUs; in a
// recording a step forward is a gap between its pieces and stays. Smaller
// steps are the source's own jitter and corrections (pictures reordered
// around B-frames keep their decoding times rising; a sound source re-timed
// to the wall clock moves half a second) and keep their times.
//
// Times in microseconds. One thread.
class TimelineBridge {
public:
    static constexpr qint64 kBreakUs = 1000000;
    // Breaks reported by takeJumps over a bridge's life; later ones are
    // bridged all the same, without a report each.
    static constexpr int kReportedJumps = 16;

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
    // place for a demuxed packet with a time (of a source that is not live):
    // the shift in the packet's own time base.
    qint64 placePacket(int stream, const AVPacket *packet, AVRational timeBase);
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
        qint64 gapUs = 0;         // the spacing after it
        qint64 shiftUs = 0;       // added to the source's times
    };

    const bool realTime;
    bool started = false;
    qint64 startDtsUs = 0;
    qint64 startArrivalUs = 0;
    std::vector<Track> tracks;
    std::vector<Jump> jumps;
    int reported = 0;
};
