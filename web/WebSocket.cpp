#include "web/WebSocket.h"

#include "web/WebReply.h"
#include "web/WebRequest.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QUrl>

namespace WebSocket {

bool originMatches(const QByteArray &origin, const QByteArray &host)
{
    if (origin.isEmpty())
        return true;
    const QUrl url(QString::fromLatin1(origin));
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.authority(QUrl::FullyEncoded).toLatin1() == host;
}

bool wsUpgrade(QTcpSocket *socket, const WebRequest &request)
{
    const QByteArray key = request.headers.value("sec-websocket-key");
    if (request.headers.value("upgrade").toLower() != "websocket" || key.isEmpty()) {
        WebReply::sendError(socket, 400, QStringLiteral("websocket required"));
        return false;
    }
    if (!originMatches(request.headers.value("origin"), request.headers.value("host"))) {
        WebReply::sendError(socket, 403, QStringLiteral("origin"));
        return false;
    }
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    return true;
}

QByteArray wsFrame(int opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    frame.append(char(0x80 | (opcode & 0x0F)));
    const quint64 size = quint64(payload.size());
    if (size < 126) {
        frame.append(char(size));
    } else if (size < 65536) {
        frame.append(char(126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

ClientFrames readClientFrames(QByteArray *buffer, quint64 maxPayload)
{
    for (;;) {
        if (buffer->size() < 2)
            return ClientFrames::NeedMore;
        const auto byte = [buffer](int i) { return quint64(uchar(buffer->at(i))); };
        const int opcode = int(byte(0) & 0x0F);
        if (!(byte(1) & 0x80))
            return ClientFrames::Refused;
        quint64 size = byte(1) & 0x7F;
        int head = 2;
        if (size >= 126) {
            const int extra = size == 126 ? 2 : 8;
            if (buffer->size() < 2 + extra)
                return ClientFrames::NeedMore;
            size = 0;
            for (int i = 0; i < extra; ++i)
                size = (size << 8) | byte(2 + i);
            head += extra;
        }
        if (size > maxPayload)
            return ClientFrames::Refused;
        const quint64 whole = quint64(head) + 4 + size; // the mask, then the payload
        if (quint64(buffer->size()) < whole)
            return ClientFrames::NeedMore;
        buffer->remove(0, int(whole));
        if (opcode == Close)
            return ClientFrames::Close;
    }
}

} // namespace WebSocket
