#pragma once

#include <QHostAddress>
#include <QTcpServer>

// A loopback port nobody listens on just now, for a server a benchmark starts.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
