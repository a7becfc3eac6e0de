#pragma once

#include <QtGlobal>

// Which decoded frames a frame-rate cap keeps, by the time each comes out of
// the decoder. Each kept frame books one period on a schedule; a frame is
// kept unless it comes more than a tolerance before its slot. A source at or
// under the cap therefore keeps every frame, also when its frames come with
// jitter, in bursts (pairs a millisecond apart) or bunched behind a decode
// stall, while a faster source keeps, over time, the rate the cap names (a
// rule of "a whole period since the last kept frame" would drop the frames
// that come a little early: half of a 25 fps camera's under a 25 fps cap).
// The schedule never lags behind the clock: after a pause it starts again
// from the frame that ends it, so the frames after a pause may come at most
// a tolerance's worth faster than the cap instead of catching up.
//
// Threads: one decode thread; no locks.
class FramePacer {
public:
    // How far ahead of its slot a frame may come and still be kept: a whole
    // period, and no less than a decode stall's worth, so that the frames
    // queued behind a stall pass.
    static constexpr qint64 kStallToleranceUs = 150000;

    static qint64 toleranceUs(qint64 periodUs);

    // Whether the frame that came out at nowUs (a monotonic clock, µs) is
    // kept under a cap of one frame per periodUs; 0 or less is no cap, and
    // every frame is kept.
    bool keep(qint64 nowUs, qint64 periodUs);

private:
    bool scheduled = false; // a cap is on and a frame was kept under it
    qint64 nextUs = 0;      // the slot of the next frame to keep
};
