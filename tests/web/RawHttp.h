#pragma once

// A raw HTTP client for the web server's tests: the bytes go out in the
// pieces the test chooses, the answer is read until the server closes, and
// "no answer at all" is told apart from an answer; a connection kept open
// for a stream.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

namespace RawHttp {

constexpr int kWaitMs = 30000;

struct Reply {
    bool closed = false; // the server closed the connection
    QByteArray raw;      // every byte received
    int status = 0;      // 0 without an answer
    QByteArray head;
    QByteArray body;

    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower())
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString error() const { return json().value(QStringLiteral("error")).toString(); }
};

inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = kWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(5);
    }
    return true;
}

inline Reply parse(const QByteArray &raw, bool closed)
{
    Reply r;
    r.closed = closed;
    r.raw = raw;
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    r.head = raw.left(end);
    const QList<QByteArray> first = r.head.left(r.head.indexOf("\r\n")).split(' ');
    if (first.size() >= 2)
        r.status = first.at(1).toInt();
    r.body = raw.mid(end + 4);
    return r;
}

// Writes each piece once the previous one has left, then reads until the
// server closes.
inline Reply exchange(const QHostAddress &to, quint16 port, const QList<QByteArray> &pieces)
{
    QTcpSocket socket;
    socket.connectToHost(to, port);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return Reply();
    QByteArray raw;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { raw += socket.readAll(); });
    for (const QByteArray &piece : pieces) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(piece);
        waitUntil([&] {
            return socket.bytesToWrite() == 0 || socket.state() != QAbstractSocket::ConnectedState;
        });
    }
    const bool closed =
        waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    raw += socket.readAll();
    return parse(raw, closed);
}

inline Reply exchange(quint16 port, const QList<QByteArray> &pieces)
{
    return exchange(QHostAddress::LocalHost, port, pieces);
}

inline QByteArray request(const QByteArray &method, const QByteArray &target,
                          const QByteArray &body = QByteArray(),
                          const QByteArray &extraHeaders = QByteArray(),
                          const QByteArray &contentType = "application/json")
{
    QByteArray r = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!body.isEmpty() || method == "POST")
        r += "Content-Type: " + contentType +
             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += extraHeaders + "\r\n" + body;
    return r;
}

inline Reply get(quint16 port, const QByteArray &target, const QByteArray &cookie = QByteArray())
{
    return exchange(port,
                    {request("GET", target, QByteArray(),
                             cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n")});
}

inline Reply post(quint16 port, const QByteArray &target, const QJsonObject &body,
                  const QByteArray &cookie = QByteArray())
{
    return exchange(port,
                    {request("POST", target, QJsonDocument(body).toJson(QJsonDocument::Compact),
                             cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n")});
}

// A raw client connection, its bytes as they come. With reading off they
// stay with the system, as with a browser that has stopped reading.
struct Client {
    QTcpSocket socket;
    QByteArray received;
    bool reading = true;

    explicit Client(quint16 port, const QHostAddress &from = QHostAddress())
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            if (reading)
                received += socket.readAll();
        });
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool connected()
    {
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    bool closed()
    {
        const bool done =
            waitUntil([this] { return socket.state() == QAbstractSocket::UnconnectedState; });
        received += socket.readAll();
        return done;
    }
    int status() const { return parse(received, true).status; }
    // Until the head of the answer is there.
    bool answered()
    {
        return waitUntil([this] {
            return received.contains("\r\n\r\n") ||
                   socket.state() == QAbstractSocket::UnconnectedState;
        });
    }
};

// The request a browser opens a WebSocket stream with.
inline QByteArray webSocketRequest(const QByteArray &target, const QByteArray &cookie)
{
    return "GET " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
           "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nCookie: " +
           cookie + "\r\n\r\n";
}

// Opens a WebSocket stream the way a browser asks for one; received holds
// the answer's head (and whatever came with it).
inline std::unique_ptr<Client> openWebSocket(quint16 port, const QByteArray &target,
                                             const QByteArray &cookie)
{
    auto client = std::make_unique<Client>(port);
    if (!client->connected())
        return client;
    client->socket.write(webSocketRequest(target, cookie));
    client->answered();
    return client;
}

// "orv_session=<token>" from a login answer's Set-Cookie.
inline QByteArray sessionCookie(const Reply &reply)
{
    const QByteArray set = reply.header("Set-Cookie");
    return set.left(set.indexOf(';'));
}

} // namespace RawHttp
