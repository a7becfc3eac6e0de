#include "web/BrowserFrames.h"

#include "web/WebSocket.h"

#include <QTcpSocket>

BrowserFrames::BrowserFrames(QTcpSocket *socket, qint64 bytesPerTurn)
    : QObject(socket), socket(socket), bytesPerTurn(bytesPerTurn)
{
    // Whatever read the socket before (the web server drops what follows a
    // request) lets go: the frames must come here whole and in order.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    socket->setReadBufferSize(bytesPerTurn);
    connect(socket, &QTcpSocket::readyRead, this, &BrowserFrames::read);
    // Frames that came before this object took over.
    if (socket->bytesAvailable() > 0)
        queueRead();
}

void BrowserFrames::read()
{
    const QByteArray bytes = socket->read(bytesPerTurn);
    if (!ended) {
        partial.append(bytes);
        switch (WebSocket::readClientFrames(&partial)) {
        case WebSocket::ClientFrames::NeedMore:
            break;
        case WebSocket::ClientFrames::Close:
            // The browser waits for the server's close before it lets the
            // connection go; the stream then ends as its socket closes.
            ended = true;
            partial.clear();
            if (socket->state() == QAbstractSocket::ConnectedState) {
                socket->write(WebSocket::wsFrame(WebSocket::Close, QByteArray()));
                socket->disconnectFromHost();
            }
            break;
        case WebSocket::ClientFrames::Refused:
            ended = true;
            partial.clear();
            socket->abort();
            return;
        }
    }
    if (socket->bytesAvailable() > 0)
        queueRead();
}

void BrowserFrames::queueRead()
{
    if (queued)
        return;
    queued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            queued = false;
            read();
        },
        Qt::QueuedConnection);
}
