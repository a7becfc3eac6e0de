#include "web/WebSocket.h"

#include "web/BrowserFrames.h"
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

int upgradeStatus(const WebRequest &request)
{
    if (request.headers.value("upgrade").toLower() != "websocket" ||
        request.headers.value("sec-websocket-key").isEmpty())
        return 400;
    if (!originMatches(request.headers.value("origin"), request.headers.value("host")))
        return 403;
    return 101;
}

bool wsUpgrade(QTcpSocket *socket, const WebRequest &request)
{
    switch (upgradeStatus(request)) {
    case 400:
        WebReply::sendError(socket, 400, QStringLiteral("websocket required"));
        return false;
    case 403:
        WebReply::sendError(socket, 403, QStringLiteral("origin"));
        return false;
    default:
        break;
    }
    const QByteArray key = request.headers.value("sec-websocket-key");
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                  accept + "\r\n\r\n");
    new BrowserFrames(socket);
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
    // One pass with a running offset and one removal at the end: a burst of
    // tiny frames costs time in proportion to its size.
    const auto *data = reinterpret_cast<const uchar *>(buffer->constData());
    const quint64 size = quint64(buffer->size());
    quint64 at = 0; // the first byte of the first frame not yet dropped
    ClientFrames outcome = ClientFrames::NeedMore;
    while (size - at >= 2) {
        const int opcode = int(data[at] & 0x0F);
        if (!(data[at + 1] & 0x80)) {
            outcome = ClientFrames::Refused;
            break;
        }
        quint64 payload = data[at + 1] & 0x7F;
        quint64 head = 2;
        if (payload >= 126) {
            const quint64 extra = payload == 126 ? 2 : 8;
            if (size - at < head + extra)
                break;
            payload = 0;
            for (quint64 i = 0; i < extra; ++i)
                payload = (payload << 8) | data[at + head + i];
            head += extra;
        }
        if (payload > maxPayload) {
            outcome = ClientFrames::Refused;
            break;
        }
        const quint64 whole = head + 4 + payload; // the mask, then the payload
        if (size - at < whole)
            break;
        at += whole;
        if (opcode == Close) {
            outcome = ClientFrames::Close;
            break;
        }
    }
    buffer->remove(0, int(at));
    return outcome;
}

} // namespace WebSocket
