#pragma once

#include <QByteArray>
#include <QSize>

struct AVFrame;

// A decoded picture as the still JPEG the browsers poll: at most 1280 wide,
// aspect kept, at least 2 high, quality 70.
namespace FrameJpeg {

QSize targetSize(int width, int height);
// Empty when the picture is missing or cannot be converted.
QByteArray encode(const AVFrame *frame);

} // namespace FrameJpeg
