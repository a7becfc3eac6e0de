#include "web/StaticFiles.h"

#include "web/WebReply.h"
#include "web/WebRequest.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

const QByteArray kPolicy =
    "Content-Security-Policy: default-src 'self'; img-src 'self' blob: data:; media-src 'self' "
    "blob:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'\r\n";

// "/" followed by names separated by single slashes, none of them ".".
bool isFilePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList names = path.mid(1).split(QLatin1Char('/'));
    for (const QString &name : names) {
        if (name.isEmpty() || name == QLatin1String("."))
            return false;
    }
    return true;
}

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
    // The resource system opens folders too, and reads "/app.js/" or
    // "/./app.js" as the file: only a file's own spelling is served.
    if (!isFilePath(path) || !QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        WebReply::send(socket, 404, "text/plain", "not found");
        return;
    }
    WebReply::send(socket, 200, WebReply::mimeFor(path), file.readAll(),
                   path.endsWith(QLatin1String(".html")) ? kPolicy : QByteArray());
}

} // namespace StaticFiles
