#pragma once

// Raw clients of the HTTPS port: a TLS client (Qt's, certificate not
// checked) and a plain one that may come from any loopback address. Both
// send the bytes given and read until the server closes; the answer is
// parsed as RawHttp does.

#include "web/RawHttp.h"

#include <QProcess>
#include <QSslSocket>

namespace RawHttps {

using RawHttp::Reply;
using RawHttp::waitUntil;

// From the given local address (a loopback one), bytes as one piece.
inline Reply exchange(quint16 port, const QByteArray &bytes,
                      const QHostAddress &from = QHostAddress::LocalHost)
{
    QSslSocket socket;
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    if (!socket.bind(from, 0))
        return Reply();
    QByteArray raw;
    QObject::connect(&socket, &QSslSocket::readyRead, [&] { raw += socket.readAll(); });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!waitUntil([&] {
            return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState;
        }) ||
        !socket.isEncrypted())
        return Reply();
    socket.write(bytes);
    const bool closed =
        waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    raw += socket.readAll();
    return RawHttp::parse(raw, closed);
}

inline Reply get(quint16 port, const QByteArray &target, const QByteArray &cookie = QByteArray())
{
    return exchange(
        port, RawHttp::request("GET", target, QByteArray(),
                               cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n"));
}

inline Reply post(quint16 port, const QByteArray &target, const QJsonObject &body,
                  const QHostAddress &from = QHostAddress::LocalHost)
{
    return exchange(
        port, RawHttp::request("POST", target, QJsonDocument(body).toJson(QJsonDocument::Compact)),
        from);
}

// Plain bytes in the pieces given, each sent once the previous one has left,
// to the given address of the server.
inline Reply plain(const QHostAddress &to, quint16 port, const QList<QByteArray> &pieces)
{
    return RawHttp::exchange(to, port, pieces);
}

struct Run {
    bool finished = false;
    int exitCode = -1;
    QByteArray out; // standard output and error together
};

// A tool run while the event loop goes on serving it; stdin is given and
// then closed, or left open for a tool that would end at its end.
inline Run tool(const QString &program, const QStringList &arguments,
                const QByteArray &input = QByteArray(), bool closeInput = true,
                int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    Run run;
    QObject::connect(&process, &QProcess::readyRead, [&] { run.out += process.readAll(); });
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return run;
    process.write(input);
    if (closeInput)
        process.closeWriteChannel();
    run.finished = waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.out += process.readAll();
    run.exitCode = process.exitCode();
    return run;
}

} // namespace RawHttps
