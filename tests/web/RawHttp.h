#pragma once

// A raw HTTP client for the web server's tests: the bytes go out in the
// pieces the test chooses, the answer is read until the server closes, and
// "no answer at all" is told apart from an answer.

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpSocket>
#include <QTest>

#include <functional>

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

// "orv_session=<token>" from a login answer's Set-Cookie.
inline QByteArray sessionCookie(const Reply &reply)
{
    const QByteArray set = reply.header("Set-Cookie");
    return set.left(set.indexOf(';'));
}

} // namespace RawHttp
