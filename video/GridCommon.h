#pragma once

#include "video/StreamDecoder.h"

#include <QtGlobal>

// What the video grid's source files (VideoGrid*.cpp, TileOverlay.cpp) share
// and nothing else includes: the decoder states they tell apart, a size the
// overlay and the mouse agree on, and the grid's clock.
namespace GridCommon {

// Values of StreamDecoder::state.
constexpr int kPlayingState = 1;
constexpr int kPlaybackEndedState = StreamDecoder::kPlaybackEndedState;
constexpr int kStoppedState = StreamDecoder::kStoppedState; // the decoder gave up reconnecting

// Tiles lower than this show neither the empty-tile hint nor the disk badge,
// so the badge's tool tip needs it too.
constexpr int kHintMinHeight = 51;

// Milliseconds since the epoch for every timed rule of the grid: the system
// clock, or the one VideoGrid::setClockForTest installed.
qint64 now();

} // namespace GridCommon
