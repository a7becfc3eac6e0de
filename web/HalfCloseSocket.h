#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QtGlobal>

class CloseDeadline;
class QSocketNotifier;

// An accepted TCP connection whose sending side outlives the peer's end of
// input: QTcpSocket closes both sides as soon as it reads the peer's FIN, so
// a client that half-closed after its request would never get the answer.
// Here the end of input is only reported; the connection closes when asked
// (once what is queued has gone), on a reset, or when a write finds the peer
// gone. Asked to close while the peer still sends, it sends its FIN and
// reads on, dropping what comes, until the peer's own FIN or kLingerMs:
// closing with bytes unread would reset the connection, and a reset may
// cost the peer the end of what it was sent.
//
// A close does not wait for ever on a peer that does not read: what is
// queued must keep going out, each piece within kCloseStallMs of the one
// before and all of it within kCloseMaxMs of the close (or of
// startCloseDeadline); past either the connection is reset.
//
// What is read waits in a buffer of at most readLimit bytes; past it nothing
// more is read and the peer waits on TCP. Writes are queued and sent as the
// socket takes them. Signals come from the event loop; only abort and
// disconnectFromHost emit disconnected within the call, as QTcpSocket does.
// GUI thread only.
class HalfCloseSocket : public QObject {
    Q_OBJECT

public:
    static constexpr int kLingerMs = 5000;
    static constexpr int kCloseStallMs = 5000;
    static constexpr int kCloseMaxMs = 60000;

    HalfCloseSocket(qintptr descriptor, qint64 readLimit, QObject *parent);
    ~HalfCloseSocket() override;

    // ConnectedState while open (also after the peer's end of input),
    // ClosingState while the queue goes out before the close, then
    // UnconnectedState.
    QAbstractSocket::SocketState state() const { return socketState; }
    // The peer has ended its input; what it sent is read or waits here.
    bool inputEnded() const { return peerEnded; }
    QHostAddress peerAddress() const { return peer; }
    QHostAddress localAddress() const { return local; }

    // What is read and not yet taken; it stays readable after the close.
    qint64 bytesAvailable() const { return input.size() - inputTaken; }
    QByteArray read(qint64 max);
    QByteArray readAll() { return read(bytesAvailable()); }
    // The first byte not yet taken, left in place; false when none waits.
    bool peekFirst(char *byte) const;

    // Queued while the connection is open; dropped once it is closed.
    void write(const char *data, qint64 size);
    void write(const QByteArray &bytes) { write(bytes.constData(), bytes.size()); }
    qint64 bytesToWrite() const { return output.size() - outputSent; }
    // Sends now what the socket takes of the queue, without waiting and
    // without signals.
    void flush();

    // The bounds of the close, in place of kCloseStallMs and kCloseMaxMs;
    // before the close.
    void setCloseBounds(int stallMs, int maxMs);
    // The close's bounds start now, before the close itself: the owner
    // still queues the last bytes and closes once they are queued.
    void startCloseDeadline();
    // Closes once the queue has gone (and the peer has ended); nothing more
    // is taken in meanwhile.
    void disconnectFromHost();
    // Closes at once; what is queued is dropped.
    void abort();

signals:
    void readyRead();
    // The peer's FIN: nothing more will be read.
    void inputFinished();
    void bytesWritten(qint64 bytes);
    void disconnected();

private:
    void onReadable();
    void onWritable();
    // Sends what the socket takes; false once the connection has failed.
    bool send(qint64 *sent);
    void updateReading();
    // The queue is out: the close, at once or after the peer's end.
    void finishClose();
    // Drops what a closing peer still sends; true once it has ended.
    bool drainPeer();
    void closeNow();

    int descriptor = -1;
    const qint64 readLimit;
    QAbstractSocket::SocketState socketState = QAbstractSocket::ConnectedState;
    bool peerEnded = false;
    bool lingering = false; // our FIN is sent; waiting for the peer's
    QHostAddress peer;
    QHostAddress local;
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
