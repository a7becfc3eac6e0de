#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

class QHostAddress;
class QSocketNotifier;

// Many TCP connection attempts at once, each only as far as its handshake:
// a completed one counts as open and is closed at once, anything the network
// answers (refused, unreachable, reset) as closed. An attempt this computer
// cannot make (no descriptor left, no local port, a zone that names no
// interface) is a failure, which says nothing of the port. Nothing is ever
// sent. The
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
    // running attempt may have. Its end comes through ended or failed, never
    // from inside this call, even when it is known at once. An IPv6 zone is
    // an interface's index or its name.
    void start(int id, const QHostAddress &address, quint16 port);
    // Ends a running attempt without a result; unknown ids are ignored.
    void cancel(int id);
    // Ends every running attempt without results; no result of any of them
    // comes afterwards, not even one already known.
    void cancelAll();

signals:
    // The attempt with this id has ended and is no longer running.
    void ended(int id, bool open);
    // The attempt with this id could not be made here and is no longer
    // running; error is the operator's text ("не хватает дескрипторов").
    void failed(int id, const QString &error);

private:
    // The end of one attempt: open or closed, or the local failure's text.
    struct Result {
        int id = 0;
        bool open = false;
        QString error;
    };

    // The descriptor that watches the attempts, with its notifier.
    bool openWatch();
    // Hands out the results the descriptor has, and those known at start.
    void collect();
    void deliver(const QVector<Result> &results);
    void postKnown(const Result &result);
    // Socket, connect and watch for an attempt; its result when known at once.
    bool begin(int id, const QHostAddress &address, quint16 port, Result *known);

    int watchFd = -1;
    QSocketNotifier *notifier = nullptr;
    QHash<int, int> sockets; // id -> socket of the running attempts
    // Attempts whose end was known when they started, handed out from the
    // event loop.
    QVector<Result> known;
    bool knownPosted = false;
    quint64 generation = 0; // moved by cancelAll, so that no earlier result is handed out
};
