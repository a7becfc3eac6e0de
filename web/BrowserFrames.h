#pragma once

#include "web/WebSocket.h"

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

class QTcpSocket;

// What a browser sends on a stream's WebSocket, read as far as the protocol
// needs: a ping is answered with a pong, a close with a close that echoes
// its code, and a frame that breaks the protocol ends the connection with
// the code that says why. At most bytesPerTurn bytes are taken per turn of
// the event loop and the socket holds no more than that unread, so a burst
// of tiny frames is worked through in short turns, in time proportional to
// its size, while the sender waits on TCP. A turn answers only its last ping,
// and no pong is queued while more than kPongBacklogBytes wait to go out, so
// that pings cannot grow the output; the last ping is answered once the
// output has room.
//
// Made once the handshake is answered, as a child of the socket, whose only
// reader it becomes. GUI thread.
class BrowserFrames : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kBytesPerTurn = 65536;
    static constexpr qint64 kPongBacklogBytes = 1048576;

    explicit BrowserFrames(QTcpSocket *socket, qint64 bytesPerTurn = kBytesPerTurn);

    // One turn's share of what waits; when more is left, another turn is
    // queued for it.
    void read();
    // The start of a frame not yet whole and the last ping's payload, for
    // the web side's budget.
    qint64 held() const { return partial.capacity() + pongPayload.capacity(); }

private:
    void queueRead();
    // Sends the pong owed, when the output has room for it.
    void answerPing();
    // Answers with a close frame carrying the code (none for 0) and lets the
    // connection go once it is out.
    void end(int code);

    QTcpSocket *socket; // the parent
    const qint64 bytesPerTurn;
    QByteArray partial;              // the start of a frame not yet whole
    WebSocket::MessageState message; // the browser's message in progress
    bool pongOwed = false;
    QByteArray pongPayload; // that of the last ping
    bool queued = false;
    bool ended = false; // a close was answered or sent
};
