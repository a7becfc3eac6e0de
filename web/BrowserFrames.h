#pragma once

#include <QByteArray>
#include <QObject>
#include <QtGlobal>

class QTcpSocket;

// What a browser sends on a stream's WebSocket, read only far enough to see
// its close (answered with a close) or a frame no browser sends (the
// connection is cut). At most bytesPerTurn bytes are taken per turn of the
// event loop and the socket holds no more than that unread, so a burst of
// tiny frames is worked through in short turns, in time proportional to its
// size, while the sender waits on TCP.
//
// Made once the handshake is answered, as a child of the socket, whose only
// reader it becomes. GUI thread.
class BrowserFrames : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 kBytesPerTurn = 65536;

    explicit BrowserFrames(QTcpSocket *socket, qint64 bytesPerTurn = kBytesPerTurn);

    // One turn's share of what waits; when more is left, another turn is
    // queued for it.
    void read();

private:
    void queueRead();

    QTcpSocket *socket; // the parent
    const qint64 bytesPerTurn;
    QByteArray partial; // the start of a frame not yet whole
    bool queued = false;
    bool ended = false; // a close was answered or the connection cut
};
