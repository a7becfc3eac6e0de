#pragma once

#include <QByteArray>
#include <QString>

class QTcpSocket;
struct WebRequest;

// The server side of RFC 6455 as the media streams use it: the handshake
// and unmasked server frames. Frames from the browser are never read.
namespace WebSocket {

enum Opcode { Text = 1, Binary = 2, Close = 8 };

// Answers the upgrade with 101 and returns true; otherwise answers 400
// "websocket required" or 403 "origin" and returns false.
bool wsUpgrade(QTcpSocket *socket, const WebRequest &request);
// One final frame with the payload's length in the shortest form.
QByteArray wsFrame(int opcode, const QByteArray &payload);
// An empty origin passes; otherwise its host and port must spell the Host
// header exactly, so that a page of another site cannot open a stream with
// the browser's cookie.
bool originMatches(const QByteArray &origin, const QByteArray &host);

} // namespace WebSocket
