#pragma once

#include <QPointer>
#include <QtGlobal>

class QTcpSocket;
class TlsConn;

// The way from one of the web server's connections to its browser: the
// socket and, behind HTTPS, the front end's relay. A stream reads here how
// far its browser is behind: the socket's own queue is the least of it, as
// the system's send buffers, and the relay with its own buffers and socket
// toward the browser, hold seconds of video more on a slow line.
//
// GUI thread only; either side may go first.
class ClientLink {
public:
    // relay: the connection's relay behind HTTPS, null without one.
    ClientLink(QTcpSocket *socket, TlsConn *relay);

    // What the browser has not acknowledged yet of what the connection sent
    // it: queued in the socket and unacknowledged in the system, and behind
    // HTTPS all that is on its way through the relay.
    qint64 waiting() const;
    // The answer ends short of its own end: behind HTTPS its browser's
    // connection then ends without TLS's close notify, so that the browser
    // cannot take it for a whole one.
    void cutShort() const;

private:
    QPointer<QTcpSocket> socket;
    QPointer<TlsConn> relay;
};
