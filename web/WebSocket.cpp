#include "web/WebSocket.h"

#include "web/BrowserFrames.h"
#include "web/WebReply.h"
#include "web/WebRequest.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QUrl>

namespace {

constexpr uchar kFinBit = 0x80;
constexpr uchar kReservedBits = 0x70;
constexpr uchar kOpcodeBits = 0x0F;
constexpr uchar kMaskBit = 0x80;
constexpr uchar kLengthBits = 0x7F;
constexpr quint64 kLength16 = 126; // the length follows in two bytes
constexpr quint64 kLength64 = 127; // in eight
constexpr quint64 kLength16Bytes = 2;
constexpr quint64 kLength64Bytes = 8;
constexpr quint64 kMaskBytes = 4;
constexpr int kCodeBytes = 2;
constexpr quint64 kLengthTopBit = quint64(1) << 63;
constexpr int kUnmaskChunkBytes = 4096;

// One frame's head as it came from the browser.
struct FrameHead {
    bool fin = false;
    bool reserved = false; // any of the three reserved bits
    bool masked = false;
    int opcode = 0;
    quint64 payload = 0;
    quint64 bytes = 0; // the head with its mask key
};

// False while the head is not whole.
bool readHead(const uchar *data, quint64 size, FrameHead *head)
{
    if (size < 2)
        return false;
    head->fin = data[0] & kFinBit;
    head->reserved = data[0] & kReservedBits;
    head->opcode = data[0] & kOpcodeBits;
    head->masked = data[1] & kMaskBit;
    head->payload = data[1] & kLengthBits;
    head->bytes = 2;
    if (head->payload == kLength16 || head->payload == kLength64) {
        const quint64 extra = head->payload == kLength16 ? kLength16Bytes : kLength64Bytes;
        if (size < head->bytes + extra)
            return false;
        head->payload = 0;
        for (quint64 i = 0; i < extra; ++i)
            head->payload = (head->payload << 8) | data[head->bytes + i];
        head->bytes += extra;
    }
    head->bytes += head->masked ? kMaskBytes : 0;
    return true;
}

bool isControl(int opcode)
{
    return opcode >= WebSocket::Close;
}

bool isKnown(int opcode)
{
    return opcode <= WebSocket::Binary || (opcode >= WebSocket::Close && opcode <= WebSocket::Pong);
}

// The code a frame with this head fails the connection with; 0 when it
// keeps the protocol.
int headFault(const FrameHead &head, bool messageOpen, quint64 maxPayload)
{
    if (head.reserved || !isKnown(head.opcode) || !head.masked || (head.payload & kLengthTopBit))
        return WebSocket::ProtocolError;
    if (isControl(head.opcode))
        return head.fin && head.payload <= quint64(WebSocket::kControlPayloadMax)
                   ? 0
                   : WebSocket::ProtocolError;
    // A continuation continues an open message; any other data frame starts one.
    if ((head.opcode == WebSocket::Continuation) != messageOpen)
        return WebSocket::ProtocolError;
    return head.payload > maxPayload ? WebSocket::MessageTooBig : 0;
}

// The unmasked payload of the whole frame at frame.
// The payload's bytes from..from + size of a whole frame, unmasked into out.
void unmask(const uchar *frame, const FrameHead &head, quint64 from, quint64 size, char *out)
{
    const uchar *mask = frame + head.bytes - kMaskBytes;
    const uchar *payload = frame + head.bytes;
    for (quint64 i = 0; i < size; ++i)
        out[i] = char(payload[from + i] ^ mask[(from + i) % kMaskBytes]);
}

QByteArray payloadAt(const uchar *frame, const FrameHead &head)
{
    QByteArray plain(int(head.payload), Qt::Uninitialized);
    unmask(frame, head, 0, head.payload, plain.data());
    return plain;
}

// The codes a close may carry: below 1000 none is used, 1004 is reserved,
// 1005, 1006 and 1015 only describe a close and are never sent, and 1016 to
// 2999 are not assigned.
bool isSendableCode(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

// Takes a whole data frame into the message: a text's payload goes through
// its UTF-8 check, unmasked a piece at a time. False when the text is no
// UTF-8, or its last frame ends inside a character.
bool takeDataFrame(const uchar *frame, const FrameHead &head, WebSocket::MessageState *message)
{
    if (head.opcode != WebSocket::Continuation) {
        message->text = head.opcode == WebSocket::Text;
        message->utf8.reset();
    }
    message->open = !head.fin;
    if (!message->text)
        return true;
    char plain[kUnmaskChunkBytes];
    for (quint64 at = 0; at < head.payload; at += kUnmaskChunkBytes) {
        const quint64 size = qMin(head.payload - at, quint64(kUnmaskChunkBytes));
        unmask(frame, head, at, size, plain);
        if (!message->utf8.add(plain, qint64(size)))
            return false;
    }
    return !head.fin || message->utf8.isComplete();
}

void readClose(const QByteArray &payload, WebSocket::ClientFrames *frames)
{
    frames->outcome = WebSocket::ClientFrames::Close;
    if (payload.isEmpty())
        return;
    const int code =
        payload.size() >= kCodeBytes ? (uchar(payload[0]) << 8) | uchar(payload[1]) : 0;
    if (!isSendableCode(code)) {
        frames->outcome = WebSocket::ClientFrames::Fail;
        frames->closeCode = WebSocket::ProtocolError;
    } else if (!Utf8Validator::isUtf8(payload.mid(kCodeBytes))) {
        frames->outcome = WebSocket::ClientFrames::Fail;
        frames->closeCode = WebSocket::InvalidPayload;
    } else {
        frames->closeCode = code;
    }
}

} // namespace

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

QByteArray closeFrame(int code, const QByteArray &reason)
{
    QByteArray payload;
    if (code != 0) {
        payload.append(char(code >> 8));
        payload.append(char(code & 0xFF));
        payload.append(reason.left(kControlPayloadMax - kCodeBytes));
    }
    return wsFrame(Close, payload);
}

ClientFrames readClientFrames(QByteArray *buffer, MessageState *message, quint64 maxPayload)
{
    // One pass with a running offset and one removal at the end: a burst of
    // tiny frames costs time in proportion to its size.
    const auto *data = reinterpret_cast<const uchar *>(buffer->constData());
    const quint64 size = quint64(buffer->size());
    quint64 at = 0; // the first byte of the first frame not yet dropped
    ClientFrames frames;
    FrameHead head;
    quint64 lastPing = 0; // where the last ping's head begins
    while (frames.outcome == ClientFrames::NeedMore && readHead(data + at, size - at, &head)) {
        frames.closeCode = headFault(head, message->open, maxPayload);
        if (frames.closeCode != 0) {
            frames.outcome = ClientFrames::Fail;
            break;
        }
        if (size - at < head.bytes + head.payload)
            break;
        if (!isControl(head.opcode) && !takeDataFrame(data + at, head, message)) {
            frames.outcome = ClientFrames::Fail;
            frames.closeCode = InvalidPayload;
            break;
        }
        switch (head.opcode) {
        case Ping:
            // Only the last one is answered: its payload is taken at the end.
            frames.pinged = true;
            lastPing = at;
            break;
        case Close:
            readClose(payloadAt(data + at, head), &frames);
            break;
        default: // a pong, or a message's frame, taken above
            break;
        }
        at += head.bytes + head.payload;
    }
    if (frames.pinged) {
        readHead(data + lastPing, size - lastPing, &head);
        frames.pingPayload = payloadAt(data + lastPing, head);
    }
    buffer->remove(0, int(at));
    return frames;
}

} // namespace WebSocket
