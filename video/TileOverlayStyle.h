#pragma once

#include <QColor>

// What the tile overlay's drawing (TileOverlay.cpp) and its tile bar
// (TileOverlayBar.cpp) share: the shapes, weights and state colours both
// draw with, and the bar's height, below which the overlay's marks begin.
namespace TileOverlayStyle {

constexpr qreal kRadius = 3;
constexpr qreal kHalfPixel = 0.5;
constexpr int kBoldWeight = 75;
inline const QColor kPlayingColor(0x2e, 0xcc, 0x40);
inline const QColor kConnectingColor(0xff, 0xb4, 0x3c);
inline const QColor kFailedColor(0xe7, 0x4c, 0x3c);
inline const QColor kSoundOnColor(0x50, 0xb4, 0xff);
constexpr int kBarHeight = 27;

} // namespace TileOverlayStyle
