#include "web/ConnectionCap.h"

#include "web/PeerText.h"

#include <QTcpSocket>

bool ConnectionCap::admit(QTcpSocket *socket, int max)
{
    return admit(socket, socket->peerAddress(), max);
}

bool ConnectionCap::admit(QObject *connection, const QHostAddress &peer, int max)
{
    const QString address = peerText(peer);
    if (open.value(address) >= max)
        return false;
    ++open[address];
    connect(connection, &QObject::destroyed, this, [this, address] {
        auto it = open.find(address);
        if (it != open.end() && --it.value() <= 0)
            open.erase(it);
    });
    return true;
}
