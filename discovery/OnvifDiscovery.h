#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

class QUdpSocket;

// Finds ONVIF video devices with one WS-Discovery Probe per local IPv4
// address, sent to 239.255.255.250:3702, and reports each answering host
// once: its web port from the service addresses, its name and hardware from
// the scopes. The sockets join no group: devices answer the Probe's source.
// finished() comes once, at the search time.
//
// GUI thread only. Deleting the prober ends its search at once, without finished().
class OnvifDiscovery : public QObject {
    Q_OBJECT

public:
    explicit OnvifDiscovery(QObject *parent = nullptr);

    // Once per object.
    void start(int searchMs);

    // The Probe, with messageId (a UUID's usual lower-case text) filled in.
    static QByteArray probeMessage(const QString &messageId);

    // What one ProbeMatch answer from host says: the web port of its service
    // addresses and the name and hardware of its scopes.
    struct Answer {
        int httpPort = 0;
        QString name;
        QString hardware;
    };
    static Answer answer(const QByteArray &data, const QString &host);

signals:
    void found(const QString &host, int httpPort, const QString &name, const QString &hardware);
    void finished();

private:
    void readPending(QUdpSocket *socket);

    QVector<QUdpSocket *> sockets;
    QSet<QString> reported;
};
