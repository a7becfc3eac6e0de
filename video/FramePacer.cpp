#include "video/FramePacer.h"

bool FramePacer::keep(qint64 nowUs, qint64 periodUs)
{
    if (periodUs > 0 && kept && nowUs - lastKeptUs < periodUs)
        return false;
    kept = true;
    lastKeptUs = nowUs;
    return true;
}
