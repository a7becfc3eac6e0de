// The video grid's side of its tile overlay: the facts to paint from, the
// overlay textures kept up to date, and the tile bar's queries.

#include "core/DeviceStore.h"
#include "video/TileOverlay.h"
#include "video/TileOverlayCache.h"
#include "video/VideoGrid.h"

namespace {

// What the grid knows of tile index at r, the bar's buttons left out.
void gatherFacts(const VideoGrid &grid, const DeviceStore &store, int index, bool barShown,
                 TileOverlay::Facts &facts)
{
    const VideoGrid::Tile &tile = facts.tile;
    facts.hasChannel = !tile.camId.isEmpty() && store.channel(tile.camId, &facts.camera);
    facts.locked = facts.hasChannel && !grid.allowed(tile.camId);
    if (facts.hasChannel && !facts.locked && barShown) {
        facts.barShown = true;
        const DeviceInfo *device = store.device(facts.camera.deviceId);
        if (device)
            facts.host = device->host;
    }
    facts.maximized = index == grid.maximizedTile();
    facts.selected = index == grid.selected;
    facts.archive = grid.isArchiveMode();
    facts.paused = grid.isPaused();
    facts.showInfo = grid.showInfo;
}

} // namespace

void VideoGrid::drawOverlay(QPainter &painter, int index, const QRect &r,
                            OverlayChanges *changing)
{
    TileOverlay::Facts facts(tiles[index], r);
    gatherFacts(*this, *store, index, barVisible(index), facts);
    if (facts.barShown) {
        facts.buttons = barButtons(index);
        facts.hoverButton = hoverButton;
    }
    facts.dropTarget = index == dropCell;
    TileOverlay(facts).paint(painter, changing);
}

void VideoGrid::lookNow(int index, const QRect &r) const
{
    TileOverlay::Facts facts(tiles[index], r);
    gatherFacts(*this, *store, index, barVisible(index), facts);
    if (facts.barShown)
        facts.hoverButton = hoverButton;
    facts.dropTarget = index == dropCell;
    TileOverlay(facts).look(font(), &overlays->scratch());
}

bool VideoGrid::overlaysCurrent(const QVector<int> &shown) const
{
    const qreal ratio = devicePixelRatioF();
    for (int i : shown) {
        const QRect r = cellRect(i);
        lookNow(i, r);
        if (!overlays->holds(i, TileOverlayCache::area(r).size() * ratio))
            return false;
    }
    return true;
}

void VideoGrid::refreshOverlays(const QVector<int> &shown)
{
    for (int i : shown) {
        const QRect r = cellRect(i);
        lookNow(i, r);
        overlays->show(i, TileOverlayCache::area(r));
    }
    overlays->update(devicePixelRatioF(), QSize(logicalDpiX(), logicalDpiY()), font(), size(),
                     [this](int i, QPainter &painter, OverlayChanges *changing) {
                         drawOverlay(painter, i, cellRect(i), changing);
                     });
}

bool VideoGrid::barVisible(int index) const
{
    if (index < 0 || index != hoverCell || !validIndex(index) || tiles[index].camId.isEmpty() ||
        !allowed(tiles[index].camId))
        return false;
    return TileOverlay::barFits(cellRect(index));
}

QVector<QPair<VideoGrid::BarBtn, QRect>> VideoGrid::barButtons(int index) const
{
    if (!barVisible(index))
        return {};
    return TileOverlay::barButtons(cellRect(index), bool(archiveUrl));
}

VideoGrid::BarBtn VideoGrid::barButtonAt(int index, const QPoint &pos) const
{
    for (const auto &button : barButtons(index))
        if (button.second.contains(pos))
            return button.first;
    return NoBtn;
}

QRect VideoGrid::diskBadgeRect(const QRect &r)
{
    return TileOverlay::diskBadgeRect(r);
}

QString VideoGrid::barTip(int index, BarBtn button) const
{
    return TileOverlay::barTip(tiles[index], button, index == maximized, bool(archiveUrl));
}
