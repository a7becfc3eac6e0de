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
    connect(socket, &QTcpSocket::bytesWritten, this, &BrowserFrames::answerPing);
    // Frames that came before this object took over.
    if (socket->bytesAvailable() > 0)
        queueRead();
}

void BrowserFrames::read()
{
    const QByteArray bytes = socket->read(bytesPerTurn);
    if (!ended) {
        partial.append(bytes);
        const WebSocket::ClientFrames frames = WebSocket::readClientFrames(&partial, &message);
        if (frames.pinged) {
            pongOwed = true;
            pongPayload = frames.pingPayload;
        }
        switch (frames.outcome) {
        case WebSocket::ClientFrames::NeedMore:
            answerPing();
            break;
        case WebSocket::ClientFrames::Close:
            // The browser waits for the server's close before it lets the
            // connection go; the stream then ends as its socket closes.
            answerPing();
            end(frames.closeCode);
            break;
        case WebSocket::ClientFrames::Fail:
            end(frames.closeCode);
            break;
        }
    }
    if (socket->bytesAvailable() > 0)
        queueRead();
}

void BrowserFrames::answerPing()
{
    if (!pongOwed || ended || socket->state() != QAbstractSocket::ConnectedState ||
        socket->bytesToWrite() > kPongBacklogBytes)
        return;
    pongOwed = false;
    socket->write(WebSocket::wsFrame(WebSocket::Pong, pongPayload));
    // Out now: a browser that ends its sending side after the ping still
    // gets it, though the socket closes as soon as it reads that end.
    socket->flush();
}

void BrowserFrames::end(int code)
{
    ended = true;
    partial.clear();
    pongOwed = false;
    // After a close of the stream's own nothing more is sent.
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(WebSocket::closeFrame(code));
        socket->disconnectFromHost();
    }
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
