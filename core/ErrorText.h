#pragma once

#include <QString>

// The operator's texts for the error codes that reach the screen: FFmpeg's
// return codes (its own AVERROR_* tags, the HTTP statuses it reports, and
// AVERROR(e) of a system error e) and system error numbers. Every tag of
// FFmpeg and every system error its network, file and codec layers return
// (a full disk, a file at its size limit, no access, a refused or timed-out
// connection, a refused transport, HTTP 4xx and 5xx, …) reads in Russian; a
// code outside those keeps the library's own text. original gives that text
// for the log, so what the library said is never lost. Any thread.
namespace ErrorText {

// The text of a negative FFmpeg return code; statuses are named HTTP's.
QString ffmpeg(int code);
// As ffmpeg, for a code met opening or reading the stream at url: a status
// is named by the protocol that answered ("RTSP 404" from an RTSP server,
// "HTTP 404" from a web server).
QString stream(int code, const QString &url);
// The text of a system error number (errno).
QString system(int errnum);
// FFmpeg's own text for the code (for AVERROR(e), the C library's text of e).
QString original(int code);
// For the log: the operator's text, then the library's own in brackets when
// the two differ.
QString logged(int code);

} // namespace ErrorText
