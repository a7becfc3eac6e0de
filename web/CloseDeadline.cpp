#include "web/CloseDeadline.h"

#include <QTcpSocket>

#include <sys/socket.h>

CloseDeadline::CloseDeadline(int stallMs, int maxMs, QObject *parent) : QObject(parent)
{
    stall.setSingleShot(true);
    whole.setSingleShot(true);
    setBounds(stallMs, maxMs);
    connect(&stall, &QTimer::timeout, this, &CloseDeadline::expire);
    connect(&whole, &QTimer::timeout, this, &CloseDeadline::expire);
}

void CloseDeadline::setBounds(int stallMs, int maxMs)
{
    stall.setInterval(stallMs);
    whole.setInterval(maxMs);
}

void CloseDeadline::start()
{
    if (started)
        return;
    started = true;
    stall.start();
    whole.start();
}

void CloseDeadline::progressed()
{
    if (stall.isActive())
        stall.start();
}

void CloseDeadline::stop()
{
    stall.stop();
    whole.stop();
}

void CloseDeadline::expire()
{
    stop();
    emit expired();
}

void CloseDeadline::watch(QTcpSocket *socket, int stallMs, int maxMs)
{
    auto *deadline = new CloseDeadline(stallMs, maxMs, socket);
    connect(socket, &QAbstractSocket::stateChanged, deadline,
            [deadline](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::ClosingState)
                    deadline->start();
            });
    connect(socket, &QTcpSocket::bytesWritten, deadline, &CloseDeadline::progressed);
    connect(deadline, &CloseDeadline::expired, socket, [socket] {
        resetOnClose(socket->socketDescriptor());
        socket->abort();
    });
}

void CloseDeadline::resetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    const linger now{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}
