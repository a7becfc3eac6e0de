#pragma once

#include <QHash>
#include <QObject>
#include <QVector>

class QHostAddress;
class QSocketNotifier;

// Many TCP connection attempts at once, each only as far as its handshake:
// a completed one counts as open and is closed at once, anything else
// (refused, unreachable, reset) as closed. Nothing is ever sent. The
// attempts share one descriptor in the event loop, so that a scan of
// hundreds at a time costs little more than the system calls of each
// attempt; the platform part (TcpConnector_linux.cpp) watches them with
// epoll.
//
// GUI thread (the thread of its event loop). Time-outs are the caller's: an
// attempt runs until it ends or is cancelled.
class TcpConnector : public QObject {
    Q_OBJECT

public:
    explicit TcpConnector(QObject *parent = nullptr);
    ~TcpConnector() override; // cancels every attempt

    // Starts an attempt to address and port under the caller's id, which no
    // running attempt may have. Its end comes through ended, never from
    // inside this call, even when it is known at once.
    void start(int id, const QHostAddress &address, quint16 port);
    // Ends a running attempt without a result; unknown ids are ignored.
    void cancel(int id);
    // Ends every running attempt without results; no result of any of them
    // comes afterwards, not even one already known.
    void cancelAll();

signals:
    // The attempt with this id has ended and is no longer running.
    void ended(int id, bool open);

private:
    // Hands out the results the descriptor has, and those known at start.
    void collect();
    void deliver(const QVector<QPair<int, bool>> &results);
    void postKnown();

    int watchFd = -1;
    QSocketNotifier *notifier = nullptr;
    QHash<int, int> sockets; // id -> socket of the running attempts
    // Attempts whose end was known when they started, handed out from the
    // event loop.
    QVector<QPair<int, bool>> known;
    bool knownPosted = false;
    quint64 generation = 0; // moved by cancelAll, so that no earlier result is handed out
};
