#include "web/ConnectionCap.h"

#include "web/PeerText.h"

#include <QTcpSocket>

bool ConnectionCap::admit(QTcpSocket *socket, int max)
{
    const QString address = peerText(socket->peerAddress());
    int &count = open[address];
    if (count >= max) {
        if (count == 0)
            open.remove(address);
        return false;
    }
    ++count;
    connect(socket, &QObject::destroyed, this, [this, address] {
        auto it = open.find(address);
        if (it != open.end() && --it.value() <= 0)
            open.erase(it);
    });
    return true;
}
