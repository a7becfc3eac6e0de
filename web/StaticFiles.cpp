#include "web/StaticFiles.h"

#include "web/WebReply.h"
#include "web/WebRequest.h"

#include <QFile>

namespace {

const QByteArray kPolicy =
    "Content-Security-Policy: default-src 'self'; img-src 'self' blob: data:; media-src 'self' "
    "blob:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'\r\n";

} // namespace

namespace StaticFiles {

void serve(QTcpSocket *socket, const WebRequest &request)
{
    if (request.method != "GET") {
        WebReply::send(socket, 405, "text/plain", "method not allowed");
        return;
    }
    QString path = request.path;
    if (path == QLatin1String("/"))
        path = QStringLiteral("/index.html");
    // The path is already percent-decoded, so "%2e%2e" is caught here too.
    if (path.contains(QLatin1String(".."))) {
        WebReply::send(socket, 400, "text/plain", "bad path");
        return;
    }
    QFile file(path == QLatin1String("/logo.png") ? QStringLiteral(":/app_icon.png")
                                                  : QStringLiteral(":/web") + path);
    if (!file.open(QIODevice::ReadOnly)) {
        WebReply::send(socket, 404, "text/plain", "not found");
        return;
    }
    WebReply::send(socket, 200, WebReply::mimeFor(path), file.readAll(),
                   path.endsWith(QLatin1String(".html")) ? kPolicy : QByteArray());
}

} // namespace StaticFiles
