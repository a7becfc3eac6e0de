#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>

// Shared by the video grid's GL tests: the start-up surface format, a GL
// probe that lets a test skip instead of hanging, pixel checks with a
// tolerance, and test clips made with ffmpeg's lavfi sources at run time.
namespace GridTestSupport {

// Before QApplication: the surface format start-up sets (no depth buffer,
// 8-bit stencil, swap interval 1) with a compatibility profile, since the
// shaders sample luminance textures; without a display the offscreen
// platform, so the run reaches the GL probe and skips.
void prepareApplication();

// A GL context can be made here.
bool glAvailable();

// The colour at p is within tolerance of expected in each channel; *why
// tells what was found.
bool near(const QImage &image, const QPoint &p, const QColor &expected, int tolerance,
          QString *why);

// Some pixel within radius of p is within tolerance of expected (for
// antialiased strokes).
bool nearAround(const QImage &image, const QPoint &p, int radius, const QColor &expected,
                int tolerance);

// A 25 fps H.264 clip of a lavfi source ("color=c=red", "testsrc2", ...) of
// the given size ("320x240") lasting seconds, with a key frame every second.
// False with ffmpeg's complaint in *error.
bool writeClip(const QString &path, const QString &source, const QString &size, int seconds,
               QString *error);

} // namespace GridTestSupport
