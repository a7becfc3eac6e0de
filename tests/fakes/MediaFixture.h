#pragma once

#include <QJsonObject>
#include <QString>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <functional>

// Test media generated at run time with the ffmpeg command-line tool from its
// lavfi test sources, and reworked with FFmpeg's libraries where the tool
// cannot make what a test needs; nothing is committed.
namespace MediaFixture {

// What writeClip encodes.
struct Clip {
    // The lavfi source and its options, without size and rate.
    QString source = QStringLiteral("testsrc");
    QString filter; // -vf graph applied to it; empty: none
    QString size = QStringLiteral("320x240");
    int rate = 25;
    int keyInterval = 25;
    int seconds = 1;
    QString codec = QStringLiteral("libx264");
    QString pixelFormat = QStringLiteral("yuv420p");
    int bFrames = -1;  // -1: the encoder's default
    QString sar;       // sample aspect ratio such as "12/11"; empty: square pixels
    int audioRate = 0; // above 0: a 440 Hz tone at this sample rate joins the picture
    int audioChannels = 1;
    QString audioCodec = QStringLiteral("aac");
};

// Writes clip to path in the container "format" ("nut", "mp4", "matroska",
// raw "h264" or "hevc" …). False with the tool's complaint in *error.
bool writeClip(const QString &path, const QString &format, const Clip &clip, QString *error);

// A 320x240, 25 fps test picture of the given length with a key frame every
// 25 frames, written to path in the container "format": "nut", "mp4" or
// "matroska" hold H.264; "h264" and "hevc" are raw elementary streams.
// False with the tool's complaint in *error.
bool writeVideo(const QString &path, const QString &format, int seconds, QString *error);

// How rewrite changes the video stream it copies.
struct Edit {
    AVCodecID codec = AV_CODEC_ID_NONE;    // set: the stream is declared as this codec
    std::function<bool(int packet)> blank; // video packets (0 the first) whose bytes become zeros
};

// Copies the video stream of source into target (container guessed from
// target's name), packets and timestamps as they are but for edit. False
// with the reason in *error.
bool rewrite(const QString &source, const QString &target, const Edit &edit, QString *error);
// What ffprobe tells of a file: "streams" and "format" (and "packets" when
// asked) as its JSON; empty when the tool fails.
QJsonObject probe(const QString &path, bool packets = false);

// A 440 Hz tone of the given length as raw G.711 A-law, 8000 Hz, mono.
bool writeAlaw(const QString &path, int seconds, QString *error);

// The MD5 of the first picture shown at or after `seconds` into path, decoded
// to raw frames; empty when ffmpeg fails. Equal sums: the same picture.
QString pictureMd5(const QString &path, double seconds = 0);

} // namespace MediaFixture
