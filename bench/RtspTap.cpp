#include "RtspTap.h"

#include <QTcpSocket>

namespace {

constexpr int kInterleavedHeader = 4; // '$', channel, 16-bit length
constexpr int kRtpHeader = 12;
constexpr int kVideoChannel = 0;
constexpr int kIdr = 5;
constexpr int kStapA = 24;
constexpr int kFuA = 28;
constexpr int kNalTypeMask = 0x1f;
constexpr int kMarker = 0x80;
constexpr int kCsrcCountMask = 0x0f;
constexpr int kExtensionBit = 0x10;
constexpr int kWordBytes = 4;
constexpr int kStapSizeBytes = 2;
const QByteArray kHeadEnd("\r\n\r\n");
const QByteArray kContentLength("content-length:");

int word16(const QByteArray &bytes, int at)
{
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

int nalType(char byte)
{
    return static_cast<unsigned char>(byte) & kNalTypeMask;
}

// Whether the H.264 RTP payload carries (part of) an IDR picture.
bool carriesIdr(const QByteArray &payload)
{
    if (payload.isEmpty())
        return false;
    const int type = nalType(payload[0]);
    if (type == kIdr)
        return true;
    if (type == kFuA)
        return payload.size() > 1 && nalType(payload[1]) == kIdr;
    if (type == kStapA) {
        for (int at = 1; at + kStapSizeBytes < payload.size();) {
            if (nalType(payload[at + kStapSizeBytes]) == kIdr)
                return true;
            at += kStapSizeBytes + word16(payload, at);
        }
    }
    return false;
}

} // namespace

RtspTap::RtspTap(quint16 serverPort, QObject *parent) : QObject(parent), serverPort(serverPort)
{
    clock.start();
    connect(&server, &QTcpServer::newConnection, this, &RtspTap::accept);
}

bool RtspTap::listen()
{
    return server.listen(QHostAddress::LocalHost, 0);
}

void RtspTap::accept()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        if (client) {
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
        if (upstream) {
            upstream->disconnect(this);
            upstream->abort();
            upstream->deleteLater();
        }
        client = socket;
        upstream = new QTcpSocket(this);
        pending.clear();
        inKeyFrame = false;
        connected = now();
        keyFrame = -1;
        QTcpSocket *up = upstream;
        connect(client, &QTcpSocket::readyRead, this,
                [socket, up] { up->write(socket->readAll()); });
        connect(upstream, &QTcpSocket::readyRead, this, &RtspTap::fromServer);
        connect(client, &QTcpSocket::disconnected, up, &QTcpSocket::disconnectFromHost);
        connect(upstream, &QTcpSocket::disconnected, socket, &QTcpSocket::disconnectFromHost);
        connect(up, &QTcpSocket::connected, this, [socket, up] { up->write(socket->readAll()); });
        upstream->connectToHost(QHostAddress::LocalHost, serverPort);
    }
}

void RtspTap::fromServer()
{
    const QByteArray bytes = upstream->readAll();
    if (client)
        client->write(bytes);
    if (keyFrame >= 0)
        return;
    pending += bytes;
    scan();
}

void RtspTap::scan()
{
    for (;;) {
        if (pending.isEmpty())
            return;
        if (pending[0] == '$') {
            if (pending.size() < kInterleavedHeader)
                return;
            const int channel = static_cast<unsigned char>(pending[1]);
            const int length = word16(pending, 2);
            if (pending.size() < kInterleavedHeader + length)
                return;
            if (channel == kVideoChannel)
                lookAt(pending.mid(kInterleavedHeader, length));
            pending.remove(0, kInterleavedHeader + length);
            if (keyFrame >= 0)
                return;
            continue;
        }
        // An RTSP reply: its head, then a body of Content-Length bytes.
        const int headEnd = pending.indexOf(kHeadEnd);
        if (headEnd < 0)
            return;
        const QByteArray head = pending.left(headEnd).toLower();
        int body = 0;
        const int at = head.indexOf(kContentLength);
        if (at >= 0) {
            const int lineEnd = head.indexOf('\r', at);
            body = head.mid(at + kContentLength.size(),
                            lineEnd < 0 ? -1 : lineEnd - at - kContentLength.size())
                       .trimmed()
                       .toInt();
        }
        const int whole = headEnd + kHeadEnd.size() + body;
        if (pending.size() < whole)
            return;
        pending.remove(0, whole);
    }
}

void RtspTap::lookAt(const QByteArray &rtp)
{
    if (rtp.size() < kRtpHeader)
        return;
    const int first = static_cast<unsigned char>(rtp[0]);
    int header = kRtpHeader + kWordBytes * (first & kCsrcCountMask);
    if ((first & kExtensionBit) && rtp.size() >= header + kWordBytes)
        header += kWordBytes + kWordBytes * word16(rtp, header + 2);
    if (rtp.size() <= header)
        return;
    if (carriesIdr(rtp.mid(header)))
        inKeyFrame = true;
    // The marker ends the access unit: the whole key frame has arrived.
    if (inKeyFrame && (static_cast<unsigned char>(rtp[1]) & kMarker))
        keyFrame = now();
}
