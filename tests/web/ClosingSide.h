#pragma once

// The server's end of one connection, of either kind the web interface
// closes with a bound: the web server's QTcpSocket, watched by
// CloseDeadline, or the HTTPS front end's HalfCloseSocket. It accepts one
// connection, and the test has it answer and close.

#include "web/CloseDeadline.h"
#include "web/DescriptorListener.h"
#include "web/HalfCloseSocket.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

class ClosingSide {
public:
    explicit ClosingSide(bool frontEnd, const CloseBounds &bounds = CloseBounds(),
                         const QHostAddress &address = QHostAddress::LocalHost)
    {
        if (frontEnd) {
            QObject::connect(&descriptors, &DescriptorListener::accepted, &context,
                             [=](qintptr descriptor) {
                                 relay = new HalfCloseSocket(descriptor, 65536, &context);
                                 relay->setCloseBounds(bounds);
                             });
            descriptors.listen(address, 0);
        } else {
            QObject::connect(&sockets, &QTcpServer::newConnection, &context, [=] {
                plain = sockets.nextPendingConnection();
                CloseDeadline::watch(plain, bounds);
            });
            sockets.listen(address, 0);
        }
    }

    quint16 port() const
    {
        return descriptors.isListening() ? descriptors.serverPort() : sockets.serverPort();
    }
    bool accepted() const { return relay || plain; }
    // The answer, then the close once it has gone.
    void answerAndClose(const QByteArray &answer)
    {
        if (relay) {
            relay->write(answer);
            relay->disconnectFromHost();
        } else {
            plain->write(answer);
            plain->disconnectFromHost();
        }
    }
    bool closed() const
    {
        return (relay ? relay->state() : plain->state()) == QAbstractSocket::UnconnectedState;
    }

private:
    QObject context; // owns the accepted connection
    DescriptorListener descriptors;
    QTcpServer sockets;
    HalfCloseSocket *relay = nullptr;
    QTcpSocket *plain = nullptr;
};
