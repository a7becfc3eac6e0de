#pragma once

#include <QString>

// Test media generated at run time with the ffmpeg command-line tool from its
// lavfi test sources; nothing is committed.
namespace MediaFixture {

// A 320x240, 25 fps test picture of the given length with a key frame every
// 25 frames, written to path in the container "format": "nut", "mp4" or
// "matroska" hold H.264; "h264" and "hevc" are raw elementary streams.
// False with the tool's complaint in *error.
bool writeVideo(const QString &path, const QString &format, int seconds, QString *error);

} // namespace MediaFixture
