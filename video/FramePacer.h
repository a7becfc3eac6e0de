#pragma once

#include <QtGlobal>

// Which decoded frames a frame-rate cap keeps, by the time each comes out of
// the decoder.
//
// Threads: one decode thread; no locks.
class FramePacer {
public:
    // Whether the frame that came out at nowUs (a monotonic clock, µs) is
    // kept under a cap of one frame per periodUs; 0 or less is no cap, and
    // every frame is kept.
    bool keep(qint64 nowUs, qint64 periodUs);

private:
    bool kept = false;
    qint64 lastKeptUs = 0;
};
