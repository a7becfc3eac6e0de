#pragma once

#include <QObject>
#include <QTimer>
#include <QtGlobal>

class QTcpSocket;

// The bound on the end of a connection the server has decided to end: from
// start on, what it still has to send must keep going out, each piece
// within stallMs of the one before and all of it within maxMs of the start;
// past either, expired is emitted once and the owner cuts the connection. A
// peer that has stopped reading, or takes a trickle, must not keep the
// connection, its buffers and its place in the per-address count for ever.
//
// GUI thread only.
class CloseDeadline : public QObject {
    Q_OBJECT

public:
    CloseDeadline(int stallMs, int maxMs, QObject *parent);

    // Before start.
    void setBounds(int stallMs, int maxMs);
    // Idempotent: the whole bound counts from the first call.
    void start();
    // Some of what waited has gone out: the stall counts from here.
    void progressed();
    // Nothing more waits to go out.
    void stop();

    // Bounds every close of a web server's connection: its close
    // (ClosingState) starts the deadline, each write is progress, and past
    // the bound the connection is reset.
    static void watch(QTcpSocket *socket, int stallMs, int maxMs);
    // The descriptor's close resets the connection: what the system still
    // holds for the peer is dropped, and the peer learns of the end at once
    // instead of behind bytes it does not read.
    static void resetOnClose(qintptr descriptor);

signals:
    void expired();

private:
    void expire();

    QTimer stall;
    QTimer whole;
    bool started = false;
};
