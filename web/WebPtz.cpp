// PTZ for browsers: one client per channel, probed once by the first "info",
// and a dead-man stop for moves and focus drives that are not renewed.

#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "protocols/PtzClient.h"
#include "protocols/PtzDrain.h"
#include "web/WebReply.h"
#include "web/WebServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr int kDefaultSpeed = 5;
constexpr int kMinSpeed = 1;
constexpr int kMaxSpeed = 8;
constexpr int kStopSpeed = 1;

const char *const kProbed = "probed";
const char *const kMessage = "msg";
const char *const kProbing = "probing";
const char *const kListed = "listed"; // the preset list has been read once

int intOf(const QJsonObject &body, const char *key, int fallback)
{
    const QJsonValue value = body.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    // A whole number, clamped to a billion either way; one past any integer
    // must not be converted before it is clamped (that would be undefined).
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d))
        return fallback;
    return int(std::clamp(d, -1e9, 1e9));
}

QJsonObject infoJson(bool ok, const QString &message, const PtzClient *client)
{
    QJsonArray presets;
    for (const PtzClient::Preset &p : client->presets)
        presets.append(
            QJsonObject{{QStringLiteral("token"), p.token}, {QStringLiteral("name"), p.name}});
    return QJsonObject{{QStringLiteral("ok"), ok},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("focus"), client->kind == PtzClient::KindDahua},
                       {QStringLiteral("presets"), presets}};
}

// What the client's requests depend on; any change makes a new client.
bool sameTarget(const DeviceInfo &a, const DeviceInfo &b)
{
    return a.host == b.host && a.port == b.port && a.httpPort == b.httpPort &&
           a.vendor == b.vendor && a.user == b.user && a.password == b.password;
}

} // namespace

WebServer::PtzCall WebServer::readPtz(const Request &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    PtzCall call;
    call.camera = cameraOf(request);
    call.pan = intOf(body, "pan", 0);
    call.tilt = intOf(body, "tilt", 0);
    call.zoom = intOf(body, "zoom", 0);
    call.direction = intOf(body, "dir", 0);
    call.speed = std::clamp(intOf(body, "speed", kDefaultSpeed), kMinSpeed, kMaxSpeed);
    call.token = body.value(QStringLiteral("token")).toString();
    return call;
}

void WebServer::apiPtz(QTcpSocket *socket, const Request &request, const QString &operation)
{
    const PtzCall call = readPtz(request);
    const QString &camera = call.camera;
    PtzClient *client = ptzFor(camera);
    if (!client) {
        WebReply::sendError(socket, 404, tr("Камера не найдена"));
        return;
    }
    if (operation == QLatin1String("info")) {
        ptzInfo(socket, camera, client);
        return;
    }
    if (request.method != "POST") {
        WebReply::send(socket, 405, "text/plain", "method not allowed");
        return;
    }
    const qint64 deadline = limits.now() + limits.ptzDeadManMs;
    if (operation == QLatin1String("move")) {
        client->move(call.pan, call.tilt, call.zoom, call.speed);
        if (call.pan || call.tilt || call.zoom)
            ptzStopAt.insert(camera, deadline);
        else
            ptzStopAt.remove(camera);
    } else if (operation == QLatin1String("stop")) {
        client->move(0, 0, 0, kStopSpeed);
        ptzStopAt.remove(camera);
    } else if (operation == QLatin1String("focus")) {
        // Like a move, a focus drive ends by itself unless the browser renews
        // it: a lost browser must not leave the lens driving to its end.
        client->focus(call.direction, call.speed);
        if (call.direction)
            focusStopAt.insert(camera, deadline);
        else
            focusStopAt.remove(camera);
    } else if (operation == QLatin1String("goto")) {
        client->gotoPreset(call.token);
    } else {
        WebReply::sendError(socket, 404, QStringLiteral("not found"));
        return;
    }
    WebReply::sendJson(socket, 200, QJsonObject{{QStringLiteral("ok"), true}});
}

void WebServer::ptzInfo(QTcpSocket *socket, const QString &cameraId, PtzClient *client)
{
    const QPointer<QTcpSocket> guarded(socket);
    if (client->property(kProbed).toBool()) {
        answerPtzInfo(guarded, client, client->kind != PtzClient::KindNone,
                      client->property(kMessage).toString());
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        client, &PtzClient::ready, this,
        [this, connection, guarded, client, cameraId](bool supported, const QString &message) {
            disconnect(*connection);
            // Only an answer from the device is kept. After no answer or a
            // refused login the next "info" probes again with a new client,
            // so a camera briefly offline does not lose web PTZ.
            const bool conclusive = supported || PtzClient::known(cameraId) == 0;
            if (conclusive) {
                client->setProperty(kProbed, true);
                client->setProperty(kMessage, message);
            } else if (ptzClients.value(cameraId) == client) {
                dropPtz(cameraId, client);
            }
            answerPtzInfo(guarded, client, supported, message);
        });
    if (!client->property(kProbing).toBool()) {
        client->setProperty(kProbing, true);
        client->probe();
    }
}

void WebServer::answerPtzInfo(const QPointer<QTcpSocket> &socket, PtzClient *client, bool ok,
                              const QString &message)
{
    if (!socket)
        return;
    if (!ok || client->property(kListed).toBool()) {
        WebReply::sendJson(socket, 200, infoJson(ok, message, client));
        return;
    }
    // A working camera is answered with its presets, which its client reads
    // right after the probe (bounded by the client's own time-out for each
    // call, which ends every preset read in presetsChanged).
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(client, &PtzClient::presetsChanged, this,
                          [connection, socket, client, ok, message] {
                              disconnect(*connection);
                              if (socket)
                                  WebReply::sendJson(socket, 200, infoJson(ok, message, client));
                          });
}

PtzClient *WebServer::ptzFor(const QString &cameraId)
{
    QString deviceId;
    int channel = 0;
    const DeviceInfo *device =
        parseChannelId(cameraId, &deviceId, &channel) ? store->device(deviceId) : nullptr;
    PtzClient *client = ptzClients.value(cameraId);
    if (client) {
        if (device && sameTarget(ptzDevices.value(cameraId), *device))
            return client;
        // The device was removed or now answers elsewhere or to other
        // credentials: the old client must not keep driving it.
        dropPtz(cameraId, client);
    }
    if (!device)
        return nullptr;
    client = new PtzClient(*device, channel, this);
    connect(client, &PtzClient::presetsChanged, client,
            [client] { client->setProperty(kListed, true); });
    ptzClients.insert(cameraId, client);
    ptzDevices.insert(cameraId, *device);
    return client;
}

void WebServer::stopPtz(const QString &cameraId, PtzClient *client)
{
    client->move(0, 0, 0, kStopSpeed);
    if (focusStopAt.contains(cameraId))
        client->focus(0, kStopSpeed);
    ptzStopAt.remove(cameraId);
    focusStopAt.remove(cameraId);
}

void WebServer::dropPtz(const QString &cameraId, PtzClient *client)
{
    stopPtz(cameraId, client);
    ptzClients.remove(cameraId);
    ptzDevices.remove(cameraId);
    PtzDrain::instance()->adopt(client);
}

void WebServer::releasePtzClients()
{
    for (auto it = ptzClients.constBegin(); it != ptzClients.constEnd(); ++it) {
        if (it.value())
            PtzDrain::instance()->adopt(it.value());
    }
    ptzClients.clear();
    ptzDevices.clear();
}

void WebServer::ptzDeadMan(qint64 now)
{
    for (auto it = ptzStopAt.begin(); it != ptzStopAt.end();) {
        if (it.value() >= now) {
            ++it;
            continue;
        }
        if (PtzClient *client = ptzClients.value(it.key()))
            client->move(0, 0, 0, kStopSpeed);
        it = ptzStopAt.erase(it);
    }
    for (auto it = focusStopAt.begin(); it != focusStopAt.end();) {
        if (it.value() >= now) {
            ++it;
            continue;
        }
        if (PtzClient *client = ptzClients.value(it.key()))
            client->focus(0, kStopSpeed);
        it = focusStopAt.erase(it);
    }
}
