// The router of WebServer and its session answers: login, state, logout.

#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "web/StaticFiles.h"
#include "web/WebReply.h"
#include "web/WebServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>

namespace {

const QString kApi = QStringLiteral("/api/");
const QString kPtz = QStringLiteral("/api/ptz/");

bool archivePath(const QString &path)
{
    return path.startsWith(QLatin1String("/api/archive/")) ||
           path == QLatin1String("/api/ws/archive");
}

QJsonObject userJson(const QString &user, const QString &role)
{
    return QJsonObject{{QStringLiteral("user"), user},
                       {QStringLiteral("role"), role},
                       {QStringLiteral("roleTitle"), Auth::roleTitle(role)}};
}

} // namespace

QString WebServer::cameraOf(const Request &request)
{
    if (request.path.startsWith(kPtz) && request.method != "GET")
        return QJsonDocument::fromJson(request.body)
            .object()
            .value(QStringLiteral("cam"))
            .toString();
    return request.query.queryItemValue(QStringLiteral("cam"), QUrl::FullyDecoded);
}

bool WebServer::allowed(const QString &user, const QString &cameraId, int right) const
{
    return !user.isEmpty() && store->canSee(user, cameraId, DeviceStore::Right(right));
}

void WebServer::handle(QTcpSocket *socket, const Request &request)
{
    const QString &path = request.path;
    if (!path.startsWith(kApi)) {
        StaticFiles::serve(socket, request);
        return;
    }
    if (request.method == "POST" &&
        !request.headers.value("content-type").startsWith("application/json")) {
        WebReply::sendError(socket, 400, QStringLiteral("JSON required"));
        return;
    }
    if (path == QLatin1String("/api/login") && request.method == "POST") {
        apiLogin(socket, request);
        return;
    }
    if (store->users.isEmpty()) {
        WebReply::sendError(
            socket, 503,
            tr("В программе нет пользователей: добавьте их в Настройки → «Пользователи и доступ»"));
        return;
    }
    Session *session = logins.session(request);
    if (!session) {
        WebReply::sendError(socket, 401, tr("Нужен вход"));
        return;
    }
    const QString camera = cameraOf(request);
    if (!camera.isEmpty()) {
        const bool archive = archivePath(path);
        if (!allowed(session->user, camera,
                     archive ? DeviceStore::ArchiveRight : DeviceStore::LiveRight)) {
            WebReply::sendError(socket, 403,
                                archive ? tr("Нет доступа к архиву этой камеры")
                                        : tr("Нет доступа к этой камере"));
            return;
        }
    }

    // The session pointer is not used past this point: handlers may change
    // the table (logout).
    const QString user = session->user;
    if (path == QLatin1String("/api/state"))
        apiState(socket, *session);
    else if (path == QLatin1String("/api/logout") && request.method == "POST")
        apiLogout(socket, request);
    else if (path == QLatin1String("/api/tree"))
        apiTree(socket, user);
    else if (path == QLatin1String("/api/views"))
        apiViews(socket, user);
    else if (path == QLatin1String("/api/archive/day"))
        apiArchiveDay(socket, request);
    else if (path.startsWith(kPtz))
        apiPtz(socket, request, path.mid(kPtz.size()));
    // Media streams and still frames.
    else if (path == QLatin1String("/api/live") || path == QLatin1String("/api/ws/live"))
        apiStream(socket, request, false);
    else if (path == QLatin1String("/api/archive/play") || path == QLatin1String("/api/ws/archive"))
        apiStream(socket, request, true);
    else if (path == QLatin1String("/api/frame"))
        apiFrame(socket, request);
    else if (path == QLatin1String("/api/ws/audio"))
        apiAudio(socket, request);
    else
        WebReply::sendError(socket, 404, QStringLiteral("not found"));
}

void WebServer::apiLogin(QTcpSocket *socket, const Request &request)
{
    // The answer comes when the password has been checked; the socket may
    // be gone by then. The client is waited for only while it is connected:
    // the socket itself goes later than that.
    QPointer<QTcpSocket> client(socket);
    auto *waiting = new QObject(socket);
    connect(socket, &QTcpSocket::disconnected, waiting, [waiting] { delete waiting; });
    logins.login(
        request.peer, request.body, waiting, [this, client](const WebSessions::Login &login) {
            if (!client)
                return;
            if (login.status != 200) {
                WebReply::sendError(client, login.status, login.error);
                return;
            }
            const QByteArray cookie =
                "Set-Cookie: " + WebSessions::kCookie + '=' + login.token.toLatin1() +
                "; Max-Age=" + QByteArray::number(limits.cookieMaxAgeS) + cookieFlags() + "\r\n";
            WebReply::sendJson(client, 200, userJson(login.session.user, login.session.role),
                               cookie);
        });
}

void WebServer::apiState(QTcpSocket *socket, const Session &session)
{
    WebReply::sendJson(socket, 200, userJson(session.user, session.role));
}

void WebServer::apiLogout(QTcpSocket *socket, const Request &request)
{
    logins.logout(request);
    WebReply::sendJson(socket, 200, QJsonObject{{QStringLiteral("ok"), true}},
                       "Set-Cookie: " + WebSessions::kCookie + "=; Max-Age=0" + cookieFlags() +
                           "\r\n");
}
