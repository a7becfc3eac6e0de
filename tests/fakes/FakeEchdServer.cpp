#include "fakes/FakeEchdServer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kUsPerSecond = 1000000;

QString idText(const QJsonValue &id)
{
    return id.isString() ? id.toString() : QString::number(qint64(id.toDouble()));
}

} // namespace

FakeEchdServer::FakeEchdServer(QObject *parent) : QObject(parent)
{
    m_http.route("GET", QStringLiteral("/getcameras"), [this](const auto &) {
        QJsonArray list;
        for (const Camera &camera : cameras) {
            QJsonObject entry{{QStringLiteral("name"), camera.name},
                              {QStringLiteral("status"), QStringLiteral("online")}};
            entry.insert(camera.idAsCameraId ? QStringLiteral("cameraid") : QStringLiteral("id"),
                         camera.id);
            if (!camera.channel.isUndefined())
                entry.insert(QStringLiteral("channel"), camera.channel);
            list.append(entry);
        }
        switch (shape) {
        case Shape::Array:
            return FakeHttpServer::text(200, QJsonDocument(list).toJson(QJsonDocument::Compact),
                                        "application/json");
        case Shape::Cameras:
            return FakeHttpServer::json(200, QJsonObject{{QStringLiteral("cameras"), list}});
        case Shape::CapitalCameras:
            break;
        }
        return FakeHttpServer::json(200, QJsonObject{{QStringLiteral("Cameras"), list}});
    });
    m_http.route("GET", QStringLiteral("/getliveurl"), [this](const auto &request) {
        const Camera *camera = find(request);
        return camera ? address(camera->live) : FakeHttpServer::text(404, "no such camera");
    });
    m_http.route("GET", QStringLiteral("/getarchiveurl"), [this](const auto &request) {
        const Camera *camera = find(request);
        return camera && !camera->archive.isEmpty() ? address(camera->archive)
                                                    : FakeHttpServer::text(404, "no archive");
    });
    m_http.route("GET", QStringLiteral("/getarchiveranges"), [this](const auto &request) {
        if (!find(request))
            return FakeHttpServer::text(404, "no such camera");
        const qint64 scale = unit == Unit::Seconds        ? 1
                             : unit == Unit::Milliseconds ? kMsPerSecond
                                                          : kUsPerSecond;
        QJsonArray list;
        for (const auto &range : ranges)
            list.append(QJsonObject{{QStringLiteral("from"), double(range.first * scale)},
                                    {QStringLiteral("to"), double(range.second * scale)}});
        return FakeHttpServer::json(200, QJsonObject{{QStringLiteral("ranges"), list}});
    });
}

bool FakeEchdServer::listen(FakeHttpServer::Auth auth, const QString &user, const QString &password)
{
    if (auth != FakeHttpServer::Auth::None)
        m_http.setAuth(auth, user, password);
    return m_http.listen();
}

const FakeEchdServer::Camera *FakeEchdServer::find(const FakeHttpServer::Request &request) const
{
    const QString id = request.item(QStringLiteral("cameraid"));
    for (const Camera &camera : cameras) {
        if (idText(camera.id) == id)
            return &camera;
    }
    return nullptr;
}

FakeHttpServer::Response FakeEchdServer::address(const QString &text) const
{
    return FakeHttpServer::json(200, QJsonObject{{addressKey, text}});
}
