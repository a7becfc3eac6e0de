#pragma once

#include <QByteArray>
#include <QString>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVIOInterruptCB;

// Demuxers over a camera's opened audio answer, for HttpAudio. Each open
// returns a context that must be freed with close, or null with the reason
// in *error.
namespace HttpAudioStream {

// The first bytes of an answer for an error text: quoted when printable,
// else in hex.
QString preview(const QByteArray &bytes);

// Up to size bytes from in; fewer only at its end or on an error.
QByteArray readExactly(AVIOContext *in, int size);

// A multipart stream whose first bytes (already read) are head.
AVFormatContext *openMultipart(AVIOContext *in, const QByteArray &head, const AVIOInterruptCB &cb, QString *error);

// A WAV stream whose RIFF header was read; walks its chunks up to "data".
// A raw-demuxer failure closes *inRef and leaves it null.
AVFormatContext *openWav(AVIOContext **inRef, const AVIOInterruptCB &cb, QString *error);

// The next packet that holds data, as av_read_frame returns it. A raw
// demuxer can hand over an empty packet from a damaged part, and an empty
// packet tells an audio decoder the stream has ended: the rest of the sound
// would be lost. Gives up with AVERROR_INVALIDDATA after a long run of them.
int readPacket(AVFormatContext *ctx, AVPacket *packet);

// Frees a context from the opens above with the I/O and reader behind it.
void close(AVFormatContext **ctx);

} // namespace HttpAudioStream
