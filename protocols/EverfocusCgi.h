#pragma once

#include "core/DeviceInfo.h"
#include "protocols/VendorHttp.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

struct AVIOContext;

// The recorder's CGI requests as the live hub, the archive playback and the
// recorded day share them: FFmpeg's HTTP client with deadlines and a cancel
// flag, stream registration and the base address behind a pseudo-address.
// Blocking; an IoCtx belongs to one thread.
namespace Everfocus {

// The interrupt record of one request or stream: its deadline on FFmpeg's
// relative clock and an optional cancel flag. Every request sets the
// deadline before it starts.
using IoCtx = VendorHttp::Interrupt;

// A request or stream opened for reading; null with a text in *error:
// "регистратор не отвечает по HTTP" on time-out or interruption, "неверный
// логин или пароль" on 401, FFmpeg's text otherwise. The caller closes it
// (avio_closep).
AVIOContext *openHttp(const QString &url, IoCtx *io, QString *error);
// The body of url, cut after 1 MiB, read within 8 s; null when the request
// could not be opened (and also for an empty answer).
QByteArray httpGet(const QString &url, IoCtx *io, QString *error);
// The stream id that "<cgi>?cmd=register_stream" hands out (32 hex digits
// after trimming); empty otherwise, *error set only when the request failed.
QString registerStream(const QString &base, const char *cgi, IoCtx *io, QString *error);

// The pseudo-address of a device: its host, port (37777 when unset), user
// and password, the path and the query, fully encoded.
QString pseudo(const DeviceInfo &device, const QString &path, const QUrlQuery &query);
// "http://user:pass@host:port" (37777 when the pseudo-address has none),
// fully encoded; CGI paths are appended to it.
QString baseFromPseudo(const QUrl &pseudoUrl);

} // namespace Everfocus
