#pragma once

#include <QImage>

struct AVFrame;

// Turns a decoded frame into the picture a snapshot saves: RGB at the frame's
// size, then stretched to the display aspect when that differs. Any thread.
namespace SnapshotWriter {

// Null image when the converter cannot be made for the frame's format.
QImage toRgb(const AVFrame *frame);

// Scales the width to lround(aspect * height) when that differs from the
// image width by more than a few pixels; aspect <= 0 keeps the image.
QImage fixAspect(const QImage &image, double aspect);

} // namespace SnapshotWriter
