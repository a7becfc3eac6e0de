#pragma once

#include <QRect>

// Where a tile's overlay changes as time passes while the rest of what it
// shows holds (widget pixels; empty where nothing is drawn): the recording
// badge, whose seconds tick and whose dot blinks, and the information line,
// whose rates are new every statistics window. The overlay cache paints
// only these again when only they change.
struct OverlayChanges {
    QRect badge;
    QRect rates;
};
