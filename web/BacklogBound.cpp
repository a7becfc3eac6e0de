#include "web/BacklogBound.h"

namespace {

// Long enough to hold a few key frames of a camera's usual group of
// pictures, short enough to follow a change of bitrate.
constexpr qint64 kWindowMs = 2000;

} // namespace

BacklogBound::BacklogBound(qint64 videoMs, qint64 minBytes, qint64 maxBytes)
    : videoMs(videoMs), floorBytes(minBytes), capBytes(maxBytes)
{
    window.start();
}

void BacklogBound::produced(qint64 bytes)
{
    windowBytes += bytes;
    const qint64 elapsed = window.elapsed();
    if (elapsed < kWindowMs)
        return;
    bytesPerS = windowBytes * 1000 / elapsed;
    windowBytes = 0;
    window.restart();
}

qint64 BacklogBound::maxBytes() const
{
    if (bytesPerS < 0)
        return capBytes;
    // The cap wins over the floor.
    return qMin(capBytes, qMax(floorBytes, bytesPerS * videoMs / 1000));
}
