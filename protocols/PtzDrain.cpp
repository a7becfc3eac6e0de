#include "protocols/PtzDrain.h"

#include "protocols/PtzClient.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

PtzDrain::PtzDrain(QObject *parent) : QObject(parent) {}

PtzDrain *PtzDrain::instance()
{
    static QPointer<PtzDrain> drain;
    if (!drain)
        drain = new PtzDrain(QCoreApplication::instance());
    return drain;
}

void PtzDrain::adopt(PtzClient *client)
{
    client->setParent(this);
    if (client->idle()) {
        client->deleteLater();
        return;
    }
    clients.insert(client);
    connect(client, &PtzClient::settled, this, [this, client] {
        // It may still be inside the callback that settled it.
        client->disconnect(this);
        client->deleteLater();
        forget(client);
    });
    connect(client, &QObject::destroyed, this, [this, client] { forget(client); });
}

void PtzDrain::forget(PtzClient *client)
{
    if (clients.remove(client) && clients.isEmpty())
        emit drained();
}

int PtzDrain::finish(int msecs)
{
    if (!clients.isEmpty()) {
        QEventLoop loop;
        QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
        connect(this, &PtzDrain::drained, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const int cutOff = clients.size();
    clients.clear();
    // Settled ones may still wait for their deferred deletion.
    qDeleteAll(findChildren<PtzClient *>(QString(), Qt::FindDirectChildrenOnly));
    return cutOff;
}
