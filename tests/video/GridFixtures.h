#pragma once

#include "core/DeviceInfo.h"
#include "video/VideoGrid.h"

#include <QAction>
#include <QMenu>
#include <QString>

// Registry records and menu steps shared by the grid tests that play real
// streams.
namespace GridFixtures {

// A device of the custom profile whose main address is mainUrl (with "{ch}"
// for the channel where it has several), without credentials.
inline DeviceInfo customDevice(const QString &id, const QString &mainUrl, int channels = 1)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.vendor = QStringLiteral("custom");
    d.user.clear();
    d.channels = channels;
    d.customMain = mainUrl;
    return d;
}

// Chooses the tile menu's entry with this text; false when it is missing or
// disabled.
inline bool triggerTileEntry(VideoGrid &grid, int index, const QString &text)
{
    QMenu menu;
    grid.tileMenu(&menu, index);
    for (QAction *action : menu.actions()) {
        if (action->text() == text && action->isEnabled()) {
            action->trigger();
            return true;
        }
    }
    return false;
}

} // namespace GridFixtures
