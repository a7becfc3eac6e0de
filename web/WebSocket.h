#pragma once

#include <QByteArray>
#include <QString>

class QTcpSocket;
struct WebRequest;

// The server side of RFC 6455 as the media streams use it: the handshake,
// unmasked server frames, and the browser's frames read only far enough to
// see its close (the streams take nothing else from the browser).
namespace WebSocket {

enum Opcode { Text = 1, Binary = 2, Close = 8 };

// Answers the upgrade with 101, hands the browser's frames to a
// BrowserFrames and returns true; otherwise answers 400 "websocket required"
// or 403 "origin" and returns false.
bool wsUpgrade(QTcpSocket *socket, const WebRequest &request);
// What wsUpgrade answers the request: 101, 400 without "Upgrade: websocket"
// and a key, 403 for an origin that does not match.
int upgradeStatus(const WebRequest &request);
// One final frame with the payload's length in the shortest form.
QByteArray wsFrame(int opcode, const QByteArray &payload);
// An empty origin passes; otherwise its host and port must spell the Host
// header exactly, so that a page of another site cannot open a stream with
// the browser's cookie.
bool originMatches(const QByteArray &origin, const QByteArray &host);

enum class ClientFrames { NeedMore, Close, Refused };
// Drops the browser's whole frames from the front of *buffer. Close once one
// of them is a close frame; Refused for an unmasked frame or a payload past
// maxPayload (a browser sends neither to a stream); else NeedMore.
ClientFrames readClientFrames(QByteArray *buffer, quint64 maxPayload = 65536);

} // namespace WebSocket
