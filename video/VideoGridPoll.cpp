// The video grid's 15 ms poll: halted recordings, stream swaps, overload, decoder caps, repaints.

#include "core/DeviceStore.h"
#include "video/AudioOutput.h"
#include "video/D3DInterop.h"
#include "video/FrameRateCaps.h"
#include "video/GridCommon.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <algorithm>

using GridCommon::kPlayingState;
using GridCommon::now;

namespace {

constexpr int kStatsEveryTicks = 33; // about every half second
constexpr int kMinGpuSide = 2;

} // namespace

bool VideoGrid::watchSubStream(int index, qint64 time)
{
    Tile &tile = tiles[index];
    if (tile.subFailed || tile.force == Sub || !StreamChoice::subWaitOver(tile.subSince, time))
        return false;
    const bool currentSub = tile.decoder && !tile.isMain;
    const bool pendingSub = tile.pending && !tile.pendingIsMain;
    if (currentSub &&
        StreamChoice::subStreamFailed(tile.decoder->frameSeq, tile.decoder->failures)) {
        tile.subFailed = true;
        tile.pending.reset();
        detachSound(tile);
        tile.decoder.reset();
        updateTileStream(index);
        tile.subSince = 0;
        return true;
    }
    if (pendingSub &&
        StreamChoice::subStreamFailed(tile.pending->frameSeq, tile.pending->failures)) {
        tile.subFailed = true;
        tile.pending.reset();
        updateTileStream(index);
        tile.subSince = 0;
        return true;
    }
    const bool subShown =
        (currentSub && tile.decoder->frameSeq > 0) || (pendingSub && tile.pending->frameSeq > 0);
    const bool noSubInvolved = !tile.decoder || (tile.isMain && !pendingSub);
    if (subShown || noSubInvolved)
        tile.subSince = 0;
    return false;
}

bool VideoGrid::accountOverload(int index, qint64 time)
{
    bool switched = false;
    Tile &tile = tiles[index];
    const int counters = tile.decoder->sessionEnds + tile.decoder->lagDrops;
    if (tile.statsOf.lock() != tile.decoder) {
        tile.statsOf = tile.decoder;
        tile.statsBase = counters;
        tile.overloadEvents.clear();
    }
    StreamChoice::countOverload(&tile.overloadEvents, &tile.statsBase, counters, time);
    if (tile.isMain && tile.force == Auto && !tile.subFailed &&
        StreamChoice::overloaded(tile.overloadEvents) && index != maximized) {
        CameraInfo camera;
        if (store->channel(tile.camId, &camera) && !camera.subUrl.isEmpty() &&
            camera.subUrl != camera.mainUrl) {
            tile.overloadUntil = time + StreamChoice::kOverloadHoldMs;
            tile.overloadEvents.clear();
            showToast(index, tr("Сеть перегружена — временно доп. поток"));
            updateTileStream(index);
            switched = true;
        }
    }
    if (tile.overloadUntil > 0 && time >= tile.overloadUntil) {
        tile.overloadUntil = 0;
        updateTileStream(index);
    }
    return switched;
}

void VideoGrid::tick()
{
    const qint64 time = now();
    const bool live = !archiveUrl;
    const bool gpuTargets = interop && interop->ready() && !interop->failed();
    bool changed = false;
    int streams = 0;
    int playing = 0;
    std::vector<FrameRateCaps::Need> caps;
    caps.reserve(tiles.size());
    for (int j = 0; j < tileCount(); ++j) {
        Tile &tile = tiles[j];
        // The operator learns at once, not at the next press of stop.
        if (tile.recordDecoder && tile.recordDecoder->recordingHalted()) {
            endRecording(j);
            changed = true;
        } else if (tile.recordDecoder && !tile.recordAnnounced &&
                   tile.recordDecoder->recordStartMs > 0) {
            announceRecording(j);
            changed = true;
        }
        if (tile.pending && tile.pending->frameSeq > 0) {
            if (tile.audio) {
                if (tile.decoder)
                    tile.decoder->audioOn = false;
                tile.pending->audioOn = true;
                AudioOutput::instance()->setSource(tile.pending.get());
            }
            tile.decoder = std::move(tile.pending);
            tile.pending.reset();
            tile.isMain = tile.pendingIsMain;
            tile.seq = 0;
            changed = true;
        }
        if (watchSubStream(j, time))
            changed = true;
        if (!tile.decoder)
            continue;

        const QRect cell = cellRect(j);
        caps.push_back(
            {tile.decoder, StreamChoice::frameRateCap(cell.height(), live && maximized < 0)});
        if (gpuTargets) {
            const qreal ratio = devicePixelRatioF();
            tile.decoder->gpuWidth = std::max(kMinGpuSide, int(cell.width() * ratio));
            tile.decoder->gpuHeight = std::max(kMinGpuSide, int(cell.height() * ratio));
        } else {
            tile.decoder->gpuWidth = 0;
            tile.decoder->gpuHeight = 0;
        }

        if (live) {
            if (accountOverload(j, time))
                changed = true;
            if (!tile.decoder)
                continue;
        }

        ++streams;
        if (tile.decoder->state == kPlayingState)
            ++playing;
        if (cellVisible(j) && tile.seq != tile.decoder->frameSeq)
            changed = true;
    }

    // Another tile, maybe in another window, may show the same decoder.
    FrameRateCaps::state(this, caps);

    if (++tickCount >= kStatsEveryTicks) {
        tickCount = 0;
        emit stats(streams, playing);
        // Timed marks (a recording's seconds, its blinking dot, a toast
        // running out) and texts that changed without a new picture show
        // from here; an idle wall draws nothing.
        if (!changed && !repaintDue && isVisible() && !overlaysCurrent(visibleTiles()))
            changed = true;
    }
    repaintDue = repaintDue || changed;
    const int gap = StreamChoice::repaintGapMs(streams, maximized >= 0);
    if (repaintDue && time - lastRepaint >= gap) {
        lastRepaint = time;
        repaintDue = false;
        update();
    }
}
