#pragma once

#include <QtGlobal>

// Which decoded frames a frame-rate cap keeps, by the time each comes out of
// the decoder. Frames keep a schedule, one slot per period: a frame is kept
// when it comes no earlier than half a period before its slot, and the next
// slot is one period on. Camera frames come with jitter, so a cap at or above
// the source's rate keeps every frame, and a lower cap keeps, on average,
// the rate it names (a rule of "a whole period since the last kept frame"
// would drop the frames that come a little early: half of a 25 fps camera's
// under a 25 fps cap). The schedule starts again from the frame that comes
// after a pause longer than a period, instead of catching up in a burst.
//
// Threads: one decode thread; no locks.
class FramePacer {
public:
    // Whether the frame that came out at nowUs (a monotonic clock, µs) is
    // kept under a cap of one frame per periodUs; 0 or less is no cap, and
    // every frame is kept.
    bool keep(qint64 nowUs, qint64 periodUs);

private:
    bool scheduled = false; // a cap is on and a frame was kept under it
    qint64 nextUs = 0;      // the slot of the next frame to keep
};
