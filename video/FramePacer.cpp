#include "video/FramePacer.h"

#include <algorithm>

qint64 FramePacer::toleranceUs(qint64 periodUs)
{
    return std::max(periodUs, kStallToleranceUs);
}

bool FramePacer::keep(qint64 nowUs, qint64 periodUs)
{
    if (periodUs <= 0) {
        scheduled = false;
        return true;
    }
    if (!scheduled) {
        scheduled = true;
        nextUs = nowUs;
    }
    if (nowUs < nextUs - toleranceUs(periodUs))
        return false;
    nextUs = std::max(nextUs, nowUs) + periodUs;
    return true;
}
