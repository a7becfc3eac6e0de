#pragma once

#include <QHostAddress>
#include <QString>

// A peer's address as the web server names it in its rules and log lines:
// dotted IPv4 where it is one, also when a dual-stack socket reports it as
// mapped IPv6.
inline QString peerText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}
