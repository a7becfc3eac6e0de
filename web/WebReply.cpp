#include "web/WebReply.h"

#include <QJsonDocument>
#include <QTcpSocket>

namespace {

const QByteArray kSecurityLines = "X-Content-Type-Options: nosniff\r\n"
                                  "X-Frame-Options: DENY\r\n"
                                  "Referrer-Policy: no-referrer\r\n"
                                  "Cache-Control: no-store\r\n";

} // namespace

namespace WebReply {

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

QByteArray securityLines()
{
    return kSecurityLines;
}

QByteArray mimeFor(const QString &path)
{
    static const struct {
        const char *ending;
        const char *type;
    } kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "application/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".json", "application/manifest+json"},
        {".webmanifest", "application/manifest+json"},
    };
    for (const auto &t : kTypes) {
        if (path.endsWith(QLatin1String(t.ending)))
            return t.type;
    }
    return "application/octet-stream";
}

void send(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
          const QByteArray &extraHeaders)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonFor(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += kSecurityLines;
    head += extraHeaders;
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    socket->write(body);
    socket->disconnectFromHost();
}

void sendJson(QTcpSocket *socket, int status, const QJsonObject &object,
              const QByteArray &extraHeaders)
{
    send(socket, status, "application/json; charset=utf-8",
         QJsonDocument(object).toJson(QJsonDocument::Compact), extraHeaders);
}

void sendError(QTcpSocket *socket, int status, const QString &text)
{
    sendJson(socket, status, QJsonObject{{QStringLiteral("error"), text}});
}

} // namespace WebReply
