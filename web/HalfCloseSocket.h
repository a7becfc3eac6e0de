#pragma once

#include "web/CloseBounds.h"
#include "web/CloseDeadline.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QtGlobal>

class QSocketNotifier;

// A TCP connection whose sending side outlives the peer's end of input:
// QTcpSocket closes both sides as soon as it reads the peer's FIN, so a
// client that half-closed after its request would never get the answer, and
// it reads a reset as the peer's FIN, so a relay could not tell a cut answer
// from a whole one. Here the end of input is only reported (inputFinished),
// a reset is a disconnect without it, and the connection closes when asked
// (once what is queued has gone), on a reset, or when a write finds the peer
// gone. Asked to close while the peer still sends, it sends its FIN and
// reads on, dropping what comes, until the peer's own FIN or kLingerMs after
// the peer has acknowledged all it was sent: closing with bytes unread would
// reset the connection, and a reset may cost the peer the end of what it
// was sent.
//
// A close does not wait for ever on a peer that does not read: what is on
// its way must keep being acknowledged within the close's bounds
// (CloseBounds), counted from the close or from startCloseDeadline; past
// them the connection is reset.
//
// Accepted (a descriptor) or made here (connectTo). What is read waits in a
// buffer of at most readLimit bytes; past it nothing more is read and the
// peer waits on TCP. Writes are queued and sent as the socket takes them.
// Signals come from the event loop; only abort and disconnectFromHost emit
// disconnected within the call, as QTcpSocket does. GUI thread only.
class HalfCloseSocket : public QObject {
    Q_OBJECT

public:
    static constexpr int kLingerMs = 5000;

    // An accepted connection.
    HalfCloseSocket(qintptr descriptor, qint64 readLimit, QObject *parent);
    // A connection to address and port, begun without waiting: connected
    // once it is up, disconnected (without connected) when it fails; null
    // when the system gives no socket.
    static HalfCloseSocket *connectTo(const QHostAddress &address, quint16 port, qint64 readLimit,
                                      QObject *parent);
    ~HalfCloseSocket() override;

    // ConnectingState until a connection made here is up, ConnectedState
    // while open (also after the peer's end of input), ClosingState while
    // the queue goes out before the close, then UnconnectedState.
    QAbstractSocket::SocketState state() const { return socketState; }
    // The peer has ended its input; what it sent is read or waits here.
    bool inputEnded() const { return peerEnded; }
    QHostAddress peerAddress() const { return peer; }
    QHostAddress localAddress() const { return local; }
    quint16 localPort() const { return localPortNumber; }
    // -1 once closed.
    qintptr socketDescriptor() const { return descriptor; }

    // What is read and not yet taken; it stays readable after the close.
    qint64 bytesAvailable() const { return input.size() - inputTaken; }
    // Past this much unread, nothing more is read.
    qint64 readBufferSize() const { return readLimit; }
    // What the system has received from the peer that is not read yet (it
    // waits there while this buffer is full); 0 when it cannot tell.
    qint64 unreadInSystem() const;
    QByteArray read(qint64 max);
    QByteArray readAll() { return read(bytesAvailable()); }
    // The first byte not yet taken, left in place; false when none waits.
    bool peekFirst(char *byte) const;

    // Queued while the connection is open; dropped once it is closed.
    void write(const char *data, qint64 size);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    qint64 bytesToWrite() const { return output.size() - outputSent; }
    // What the peer has acknowledged so far and what is still on its way
    // to it, as the close's bound reads them.
    CloseDeadline::Progress progress() const;
    // Sends now what the socket takes of the queue, without waiting and
    // without signals.
    void flush();

    // The bounds of the close, in place of CloseBounds' own; before the
    // close.
    void setCloseBounds(const CloseBounds &bounds);
    // The close's bounds start now, before the close itself: the owner
    // still queues the last bytes and closes once they are queued.
    void startCloseDeadline();
    // Sends TCP's FIN once the queue has gone, while reading goes on: the
    // peer learns the end of what it was sent, and its answer still comes.
    void shutdownSending();
    // Closes once the queue has gone (and the peer has ended); nothing more
    // is taken in meanwhile.
    void disconnectFromHost();
    // Closes at once; what is queued is dropped.
    void abort();

signals:
    void connected();
    void readyRead();
    // The peer's FIN: nothing more will be read. A connection that ends
    // without it was reset or failed.
    void inputFinished();
    void bytesWritten(qint64 bytes);
    void disconnected();

private:
    HalfCloseSocket(int descriptor, qint64 readLimit, QAbstractSocket::SocketState state,
                    QObject *parent);
    // A connection made here is up, or has failed.
    void onConnectDone();
    void onReadable();
    void onWritable();
    // Sends what the socket takes; false once the connection has failed.
    bool send(qint64 *sent);
    void updateReading();
    // The queue is out: the close, at once or after the peer's end.
    void finishClose();
    // Everything sent has been acknowledged: a lingering close waits for
    // the peer's FIN from here.
    void onDelivered();
    void shutdownWhenSent();
    // Drops what a closing peer still sends; true once it has ended.
    bool drainPeer();
    void closeNow();

    int descriptor = -1;
    const qint64 readLimit;
    QAbstractSocket::SocketState socketState = QAbstractSocket::ConnectedState;
    bool peerEnded = false;
    bool lingering = false;     // our FIN is sent; waiting for the peer's
    bool lingerTimed = false;   // the wait for the peer's FIN has begun
    bool shutdownAsked = false; // shutdownSending: the FIN goes once the queue is out
    bool finSent = false;
    QHostAddress peer;
    QHostAddress local;
    quint16 localPortNumber = 0;
    qint64 handed = 0; // bytes the system has taken to send
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    CloseDeadline *closing = nullptr;
    // Both buffers are taken from the front: an offset moves, and the bytes
    // behind it go only once they are most of the buffer, so that a full
    // buffer taken a piece at a time is not moved for every piece.
    QByteArray input;
    int inputTaken = 0;
    QByteArray output;
    int outputSent = 0;
};
