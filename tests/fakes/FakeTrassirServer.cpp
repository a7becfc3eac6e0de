#include "fakes/FakeTrassirServer.h"

#include <QJsonDocument>

namespace {

const QString kEventName = QStringLiteral("event_name");
constexpr int kOversizedBytes = 9 * 1024 * 1024;

} // namespace

FakeTrassirServer::FakeTrassirServer(QObject *parent) : QObject(parent)
{
    m_sdk.route("GET", QStringLiteral("/login"), [this](const auto &r) { return login(r); });
    m_sdk.route("GET", QStringLiteral("/channels"),
                [this](const auto &r) { return channelList(r); });
    m_sdk.route("GET", QStringLiteral("/get_video"), [this](const auto &r) { return getVideo(r); });
    m_sdk.route("GET", QStringLiteral("/archive_command"),
                [this](const auto &r) { return archiveCommand(r); });
    m_sdk.route("GET", QStringLiteral("/archive_events"),
                [this](const auto &r) { return archiveEvents(r); });
    // The keep-alive reader only needs a stream that stays open.
    m_video.setMode(FakeHttpServer::Mode::Hang);
}

bool FakeTrassirServer::start(QString *why, quint16 sdkPort)
{
    if (!m_sdk.useTls(why))
        return false;
    if (!m_sdk.listen(sdkPort) || !m_video.listen()) {
        *why = QStringLiteral("port %1 on 127.0.0.1 is taken").arg(sdkPort);
        return false;
    }
    return true;
}

QJsonObject FakeTrassirServer::calendarEvent(const QStringList &days)
{
    return QJsonObject{{kEventName, QStringLiteral("CalendarEvent")},
                       {QStringLiteral("calendar"), QJsonArray::fromStringList(days)}};
}

QJsonObject FakeTrassirServer::timelineEvent(const QString &day, const QString &timeline)
{
    return QJsonObject{{kEventName, QStringLiteral("TimelineEvent")},
                       {QStringLiteral("day_start"), day},
                       {QStringLiteral("timeline"), timeline}};
}

QStringList FakeTrassirServer::commands() const
{
    QStringList list;
    for (const FakeHttpServer::Request &request :
         m_sdk.requests(QStringLiteral("/archive_command")))
        list.append(request.item(QStringLiteral("command")));
    return list;
}

FakeHttpServer::Response FakeTrassirServer::reply(QJsonObject object) const
{
    if (!object.contains(QStringLiteral("success"))) {
        switch (success) {
        case Success::Number:
            object.insert(QStringLiteral("success"), 1);
            break;
        case Success::Text:
            object.insert(QStringLiteral("success"), QStringLiteral("1"));
            break;
        case Success::Bool:
            object.insert(QStringLiteral("success"), true);
            break;
        }
    }
    FakeHttpServer::Response response = FakeHttpServer::json(200, object);
    if (commented)
        response.body = "/* SDK\n reply */{/* first */" + response.body.mid(1) + "/* end */";
    return response;
}

FakeHttpServer::Response FakeTrassirServer::failure(const QString &code) const
{
    return reply(QJsonObject{{QStringLiteral("success"), 0}, {QStringLiteral("error_code"), code}});
}

bool FakeTrassirServer::sidRejected(const FakeHttpServer::Request &request, bool scripted)
{
    if (scripted && sidErrors > 0) {
        --sidErrors;
        return true;
    }
    return !m_sids.contains(request.item(QStringLiteral("sid")));
}

FakeHttpServer::Response FakeTrassirServer::login(const FakeHttpServer::Request &request)
{
    if (request.item(QStringLiteral("username")) != user ||
        request.item(QStringLiteral("password")) != password)
        return failure(QStringLiteral("wrong password"));
    const QString sid = QStringLiteral("sid-%1").arg(++m_issued);
    m_sids.append(sid);
    return reply(QJsonObject{{QStringLiteral("sid"), sid}});
}

FakeHttpServer::Response FakeTrassirServer::channelList(const FakeHttpServer::Request &request)
{
    if (sidRejected(request, false))
        return failure(QStringLiteral("invalid sid"));
    QJsonArray local;
    QJsonArray remote;
    for (const Channel &channel : channels) {
        const QJsonObject entry{{QStringLiteral("guid"), channel.guid},
                                {QStringLiteral("name"), channel.name}};
        (channel.remote ? remote : local).append(entry);
    }
    FakeHttpServer::Response response = reply(QJsonObject{
        {QStringLiteral("channels"), local}, {QStringLiteral("remote_channels"), remote}});
    if (oversizedChannels)
        response.body = "{\"pad\":\"" + QByteArray(kOversizedBytes, 'x') + "\"," +
                        response.body.mid(response.body.indexOf('{') + 1);
    return response;
}

FakeHttpServer::Response FakeTrassirServer::getVideo(const FakeHttpServer::Request &request)
{
    if (sidRejected(request, true))
        return failure(QStringLiteral("invalid sid"));
    const QString guid = request.item(QStringLiteral("channel"));
    bool known = false;
    for (const Channel &channel : channels)
        known = known || channel.guid == guid;
    if (!known)
        return failure(QStringLiteral("channel not found"));
    const QString kind = request.item(QStringLiteral("container")) == QLatin1String("mjpeg")
                             ? QStringLiteral("mjpeg")
                             : request.item(QStringLiteral("stream"));
    QJsonObject object;
    if (tokens.contains(kind))
        object.insert(QStringLiteral("token"), tokens.value(kind));
    return reply(object);
}

FakeHttpServer::Response FakeTrassirServer::archiveCommand(const FakeHttpServer::Request &request)
{
    if (sidRejected(request, true))
        return failure(QStringLiteral("invalid sid"));
    return reply(QJsonObject());
}

FakeHttpServer::Response FakeTrassirServer::archiveEvents(const FakeHttpServer::Request &request)
{
    if (sidRejected(request, false))
        return failure(QStringLiteral("invalid sid"));
    const QJsonArray list =
        events.isEmpty() ? QJsonArray() : events.at(qMin(m_polls, events.size() - 1));
    ++m_polls;
    FakeHttpServer::Response response =
        bareEvents ? FakeHttpServer::text(200, QJsonDocument(list).toJson(QJsonDocument::Compact),
                                          "application/json")
                   : reply(QJsonObject{{QStringLiteral("events"), list}});
    return response;
}
