#include "video/FramePacer.h"

bool FramePacer::keep(qint64 nowUs, qint64 periodUs)
{
    if (periodUs <= 0) {
        scheduled = false;
        return true;
    }
    // The first frame under a cap, or the first after a pause: a new schedule.
    if (!scheduled || nowUs > nextUs + periodUs) {
        scheduled = true;
        nextUs = nowUs + periodUs;
        return true;
    }
    if (nowUs < nextUs - periodUs / 2)
        return false;
    nextUs += periodUs;
    return true;
}
