#pragma once

#include "web/CloseBounds.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <functional>

class QTcpSocket;

// The bound on the end of a connection the server has decided to end: from
// start on, while anything is on its way to the peer, the peer must keep
// acknowledging it within the bounds (CloseBounds); past them, expired is
// emitted once and the owner cuts the connection. A peer that has stopped
// reading, or takes a trickle, must not keep the connection, its buffers
// and its place in the per-address count for ever; one on a slow link that
// reads all the while gets all of it.
//
// What the peer has taken is polled about once a second from the owner's
// probe. GUI thread only.
class CloseDeadline : public QObject {
    Q_OBJECT

public:
    // What the peer has acknowledged of the connection so far, and what is
    // still on its way to it: queued in the program, in the system's send
    // buffer or in flight.
    struct Progress {
        qint64 acknowledged = 0;
        qint64 outstanding = 0;
    };
    using Probe = std::function<Progress()>;

    CloseDeadline(const CloseBounds &bounds, Probe probe, QObject *parent);

    // Before start.
    void setBounds(const CloseBounds &bounds);
    // The probe's answer now, also before start: the web side's budget
    // judges by it which clients keep up.
    Progress progress() const { return probe(); }
    // Idempotent: the bounds count from the first call.
    void start();
    void stop();

    // Bounds every close of a web server's connection: its close
    // (ClosingState) starts the deadline, and past the bound the connection
    // is reset. The deadline is a child of the socket, found by of().
    static void watch(QTcpSocket *socket, const CloseBounds &bounds);
    // The deadline watch gave the socket; null for one it did not watch.
    static CloseDeadline *of(const QTcpSocket *socket);
    // The descriptor's close resets the connection: what the system still
    // holds for the peer is dropped, and the peer learns of the end at once
    // instead of behind bytes it does not read.
    static void resetOnClose(qintptr descriptor);
    // What the system holds of the connection that the peer has not
    // acknowledged (unsent or in flight, its FIN included); 0 when it
    // cannot tell.
    static qint64 unacknowledged(qintptr descriptor);

signals:
    void expired();
    // A poll found nothing on its way to the peer any more.
    void delivered();

private:
    void poll();
    void expire();

    CloseBounds bounds;
    const Probe probe;
    QTimer poller;
    QElapsedTimer clock;
    bool started = false;
    qint64 lastAcknowledged = 0;
    qint64 lastProgressMs = 0;
    qint64 windowStartMs = 0;
    qint64 windowStartAcknowledged = 0;
    qint64 windowStartOutstanding = 0;
};
