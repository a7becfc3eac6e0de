#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class QTcpSocket;

// The answer writers every handler uses: one complete response, then the
// connection closes once the bytes are out. Nothing is written to a socket
// that is no longer connected.
namespace WebReply {

// extraHeaders: empty or complete header lines, each ending in CRLF.
void send(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
          const QByteArray &extraHeaders = QByteArray());
// Compact JSON as "application/json; charset=utf-8".
void sendJson(QTcpSocket *socket, int status, const QJsonObject &object,
              const QByteArray &extraHeaders = QByteArray());
// {"error": text}
void sendError(QTcpSocket *socket, int status, const QString &text);

QByteArray reasonFor(int status);
// The fixed security header lines every answer carries, each ending in CRLF;
// also in the heads the media streams write themselves.
QByteArray securityLines();
// Content type by the path's ending, case-sensitive.
QByteArray mimeFor(const QString &path);

} // namespace WebReply
