// The video grid's side of its tile overlay: the facts to paint from and the tile bar's queries.

#include "core/DeviceStore.h"
#include "video/TileOverlay.h"
#include "video/VideoGrid.h"

void VideoGrid::drawOverlay(QPainter &painter, int index, const QRect &r)
{
    const Tile &tile = tiles[index];
    TileOverlay::Facts facts(tile, r);
    facts.hasChannel = !tile.camId.isEmpty() && store->channel(tile.camId, &facts.camera);
    facts.locked = facts.hasChannel && !allowed(tile.camId);
    if (facts.hasChannel && !facts.locked && barVisible(index)) {
        facts.barShown = true;
        facts.buttons = barButtons(index);
        facts.hoverButton = hoverButton;
        const DeviceInfo *device = store->device(facts.camera.deviceId);
        if (device)
            facts.host = device->host;
    }
    facts.maximized = index == maximized;
    facts.selected = index == selected;
    facts.dropTarget = index == dropCell;
    facts.archive = bool(archiveUrl);
    facts.paused = paused;
    facts.showInfo = showInfo;
    TileOverlay(facts).paint(painter);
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
