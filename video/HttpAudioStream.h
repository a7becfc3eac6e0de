#pragma once

#include <QByteArray>
#include <QString>

struct AVFormatContext;
struct AVIOContext;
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

// Frees a context from the opens above with the I/O and reader behind it.
void close(AVFormatContext **ctx);

} // namespace HttpAudioStream
