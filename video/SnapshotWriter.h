#pragma once

#include <QImage>
#include <QString>

struct AVFrame;

// Turns a decoded frame into the picture a snapshot saves: RGB at the frame's
// size, then stretched to the display aspect when that differs; and saves
// it. Any thread.
namespace SnapshotWriter {

// Null image when the converter cannot be made for the frame's format.
QImage toRgb(const AVFrame *frame);

// Scales the width to lround(aspect * height) when that differs from the
// image width by more than a few pixels; aspect <= 0 keeps the image.
QImage fixAspect(const QImage &image, double aspect);

// Saves the picture as a JPEG in a file made new in folder (CreatedFile:
// stem + ".jpg", or the next free name when that is taken by anything, a
// link included), whole and synced or not at all: it is written without a
// name, which it gets only once all of it is on the disk. Empty on success
// with the file's path in *path, else why.
QString save(const QImage &image, int quality, const QString &folder, const QString &stem,
             QString *path);

} // namespace SnapshotWriter
