#include "web/ClientLink.h"

#include "web/CloseDeadline.h"
#include "web/TlsConn.h"

#include <QTcpSocket>

ClientLink::ClientLink(QTcpSocket *socket, TlsConn *relay) : socket(socket), relay(relay) {}

qint64 ClientLink::waiting() const
{
    qint64 bytes = 0;
    if (socket)
        bytes += socket->bytesToWrite() + CloseDeadline::unacknowledged(socket->socketDescriptor());
    if (relay)
        bytes += relay->answerWaiting();
    return bytes;
}

void ClientLink::cutShort() const
{
    if (relay)
        relay->onServerCutShort();
}
