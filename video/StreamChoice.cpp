#include "video/StreamChoice.h"

namespace {

// Cells up to these heights (widget pixels) get the lower frame-rate caps.
constexpr int kTinyCellMaxHeight = 149;
constexpr int kSmallCellMaxHeight = 239;
constexpr int kTinyCellFps = 20;
constexpr int kSmallCellFps = 25;

constexpr int kSubFailures = 2;

// Repaint gaps: more streams mean more uploads per repaint, so repaint less often.
constexpr int kManyStreams = 48;
constexpr int kSeveralStreams = 24;
constexpr int kSomeStreams = 13;
constexpr int kManyStreamsGapMs = 40;
constexpr int kSeveralStreamsGapMs = 30;
constexpr int kSomeStreamsGapMs = 25;

} // namespace

namespace StreamChoice {

Force forceFromInt(int value)
{
    switch (value) {
    case Main:
        return Main;
    case Sub:
        return Sub;
    default:
        return Auto;
    }
}

bool wantsMain(Force force, bool maximizedTile, int cellHeight, qreal devicePixelRatio,
               int threshold, bool overloaded)
{
    switch (force) {
    case Main:
        return true;
    case Sub:
        return false;
    case Auto:
        break;
    }
    if (overloaded)
        return false;
    if (maximizedTile)
        return true;
    const qint64 devicePixels = qint64(cellHeight * devicePixelRatio);
    return devicePixels >= threshold;
}

bool choosesMain(bool wantMain, bool hasSubUrl, bool subFailed, Force force)
{
    if (!hasSubUrl)
        return true;
    if (subFailed && force != Sub)
        return true;
    return wantMain;
}

bool subStreamFailed(quint64 frameSeq, int failures)
{
    return frameSeq == 0 && failures >= kSubFailures;
}

bool subWaitOver(qint64 subSince, qint64 now)
{
    return subSince > 0 && now - subSince > kSubWaitMs;
}

int frameRateCap(int cellHeight, bool capAllowed)
{
    if (!capAllowed)
        return 0;
    if (cellHeight <= kTinyCellMaxHeight)
        return kTinyCellFps;
    if (cellHeight <= kSmallCellMaxHeight)
        return kSmallCellFps;
    return 0;
}

int repaintGapMs(int streams, bool tileMaximized)
{
    if (tileMaximized)
        return 0;
    if (streams > kManyStreams)
        return kManyStreamsGapMs;
    if (streams > kSeveralStreams)
        return kSeveralStreamsGapMs;
    if (streams >= kSomeStreams)
        return kSomeStreamsGapMs;
    return 0;
}

void countOverload(QVector<qint64> *events, int *counted, int counters, qint64 now)
{
    while (*counted < counters) {
        events->append(now);
        ++*counted;
    }
    int stale = 0;
    while (stale < events->size() && now - events->at(stale) > kOverloadWindowMs)
        ++stale;
    events->remove(0, stale);
}

bool overloaded(const QVector<qint64> &events)
{
    return events.size() > kOverloadEvents;
}

} // namespace StreamChoice
