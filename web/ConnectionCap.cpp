#include "web/ConnectionCap.h"

#include "web/PeerText.h"

#include <QTcpSocket>

bool ConnectionCap::admit(QTcpSocket *socket, int max)
{
    const QString address = peerText(socket->peerAddress());
    if (open.value(address) >= max)
        return false;
    ++open[address];
    connect(socket, &QObject::destroyed, this, [this, address] {
        auto it = open.find(address);
        if (it != open.end() && --it.value() <= 0)
            open.erase(it);
    });
    return true;
}
