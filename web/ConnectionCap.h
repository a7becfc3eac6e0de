#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QHostAddress;
class QTcpSocket;

// Open connections per client address, so that one address cannot take
// every file descriptor of the program. A socket is counted from admit
// until it is destroyed.
//
// GUI thread only.
class ConnectionCap : public QObject {
    Q_OBJECT

public:
    explicit ConnectionCap(QObject *parent = nullptr) : QObject(parent) {}

    // Counts the socket under its peer's address and returns true, or
    // returns false, counting nothing, when that address has max open.
    bool admit(QTcpSocket *socket, int max);
    // The same for a connection of another kind, from the given peer.
    bool admit(QObject *connection, const QHostAddress &peer, int max);

private:
    QHash<QString, int> open;
};
