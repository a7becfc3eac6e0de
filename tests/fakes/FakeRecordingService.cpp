#include "fakes/FakeRecordingService.h"

#include <QFile>

namespace {

using Request = FakeHttpServer::Request;
using Response = FakeHttpServer::Response;

const QByteArray kBearer = QByteArrayLiteral("Bearer ");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

Response error(int status, const QString &text)
{
    return FakeHttpServer::json(status, QJsonObject{{QStringLiteral("error"), text}});
}

Response ok(const QJsonObject &object = QJsonObject())
{
    return FakeHttpServer::json(200, object);
}

QString dayKey(const QString &camId, const QDate &date)
{
    return camId + QLatin1Char('|') + date.toString(kDateFormat);
}

} // namespace

FakeRecordingService::FakeRecordingService(QObject *parent) : QObject(parent)
{
    m_http.route("POST", QStringLiteral("/api/login"),
                 [this](const Request &request) { return login(request); });
    m_http.route("POST", QStringLiteral("/api/setup"),
                 [this](const Request &request) { return setup(request); });
    guarded("GET", QStringLiteral("/api/status"),
            [this](const Request &) { return ok(statusObject()); });
    guarded("GET", QStringLiteral("/api/config"),
            [this](const Request &) { return ok(configObject()); });
    guarded("PUT", QStringLiteral("/api/cams"),
            [this](const Request &request) { return putCams(request); });
    guarded("PUT", QStringLiteral("/api/tasks"),
            [this](const Request &request) { return putTasks(request); });
    guarded("PUT", QStringLiteral("/api/volumes"), [this](const Request &request) {
        m_volumes = request.json().value(QLatin1String("volumes")).toArray();
        return ok();
    });
    guarded("POST", QStringLiteral("/api/password"),
            [this](const Request &request) { return changePassword(request); });
    guarded("POST", QStringLiteral("/api/control"),
            [this](const Request &request) { return control(request); });
    guarded("GET", QStringLiteral("/api/day"),
            [this](const Request &request) { return day(request); });
    guarded("GET", QStringLiteral("/api/play"),
            [this](const Request &request) { return play(request); });
}

bool FakeRecordingService::start(quint16 port)
{
    return m_http.listen(port);
}

void FakeRecordingService::setAnswering(bool answering)
{
    m_http.setMode(answering ? FakeHttpServer::Mode::Answer : FakeHttpServer::Mode::Drop);
}

QVector<QJsonObject> FakeRecordingService::bodies(const QString &path)
{
    QVector<QJsonObject> list;
    for (const Request &request : m_http.requests(path))
        list.append(request.json());
    return list;
}

int FakeRecordingService::requestCount(const QString &path)
{
    return m_http.requests(path).size();
}

QJsonObject FakeRecordingService::statusObject() const
{
    QJsonArray cams;
    QJsonArray paused;
    for (const QJsonValue &value : m_cams) {
        const QJsonObject cam = value.toObject();
        const QString id = cam.value(QLatin1String("id")).toString();
        const QString name = cam.value(QLatin1String("name")).toString();
        QString state = m_camStates.value(id, QStringLiteral("recording"));
        if (m_paused.contains(id)) {
            state = QStringLiteral("paused");
            paused.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
        }
        cams.append(QJsonObject{{QStringLiteral("id"), id},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("state"), state}});
    }
    const QJsonArray volumes = statusVolumes();
    return QJsonObject{{QStringLiteral("cams"), cams},
                       {QStringLiteral("paused"), paused},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(m_problems)},
                       {QStringLiteral("volumes"), volumes},
                       {QStringLiteral("version"), QStringLiteral("0.0-fake")},
                       {QStringLiteral("dataDir"), QStringLiteral("/nonexistent/fake")},
                       {QStringLiteral("bytesPerDay"), m_bytesPerDay},
                       {QStringLiteral("daysCapacity"), m_daysCapacity}};
}

QJsonObject FakeRecordingService::configObject() const
{
    return QJsonObject{{QStringLiteral("cams"), m_cams},
                       {QStringLiteral("tasks"), m_tasks},
                       {QStringLiteral("volumes"), m_volumes},
                       {QStringLiteral("defaultRecords"), m_defaultRecords}};
}

void FakeRecordingService::setDay(const QString &camId, const QDate &date, const QJsonObject &reply)
{
    m_days.insert(dayKey(camId, date), reply);
}

bool FakeRecordingService::setPlayFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_playData = file.readAll();
    return !m_playData.isEmpty();
}

void FakeRecordingService::guarded(const QByteArray &method, const QString &path,
                                   FakeHttpServer::Handler handler)
{
    m_http.route(method, path, [this, handler](const Request &request) {
        if (!bearerOk(request))
            return error(401, QStringLiteral("unauthorized"));
        return handler(request);
    });
}

bool FakeRecordingService::bearerOk(const Request &request) const
{
    const QByteArray header = request.header("authorization");
    if (!header.startsWith(kBearer))
        return false;
    return m_tokens.contains(header.mid(kBearer.size()));
}

QByteArray FakeRecordingService::newToken()
{
    m_lastToken = "fake-token-" + QByteArray::number(++m_tokenCount);
    m_tokens.insert(m_lastToken);
    return m_lastToken;
}

void FakeRecordingService::upsertCam(const QJsonObject &cam)
{
    const QString id = cam.value(QLatin1String("id")).toString();
    for (int i = 0; i < m_cams.size(); ++i) {
        if (m_cams[i].toObject().value(QLatin1String("id")).toString() == id) {
            m_cams[i] = cam;
            return;
        }
    }
    m_cams.append(cam);
}

Response FakeRecordingService::login(const Request &request)
{
    if (m_loginLimited)
        return error(429, QStringLiteral("too many attempts"));
    if (m_password.isEmpty())
        return FakeHttpServer::json(409, QJsonObject{{QStringLiteral("setup"), m_setupFlag}});
    if (request.json().value(QLatin1String("password")).toString() != m_password)
        return error(401, QStringLiteral("wrong password"));
    return ok(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(newToken())}});
}

Response FakeRecordingService::setup(const Request &request)
{
    if (!m_password.isEmpty())
        return error(409, QStringLiteral("already set up"));
    const QString password = request.json().value(QLatin1String("password")).toString();
    if (password.isEmpty())
        return error(400, QStringLiteral("empty password"));
    m_password = password;
    return ok(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(newToken())}});
}

Response FakeRecordingService::putCams(const Request &request)
{
    // Only cameras the service already has are refreshed.
    int updated = 0;
    for (const QJsonValue &value : request.json().value(QLatin1String("cams")).toArray()) {
        const QJsonObject cam = value.toObject();
        const QString id = cam.value(QLatin1String("id")).toString();
        for (int i = 0; i < m_cams.size(); ++i) {
            if (m_cams[i].toObject().value(QLatin1String("id")).toString() == id) {
                if (m_cams[i].toObject() != cam)
                    ++updated;
                m_cams[i] = cam;
            }
        }
    }
    return ok(QJsonObject{{QStringLiteral("updated"), updated}});
}

Response FakeRecordingService::putTasks(const Request &request)
{
    const QJsonObject body = request.json();
    if (!body.value(QLatin1String("tasks")).isArray())
        return error(400, QStringLiteral("tasks missing"));
    m_tasks = body.value(QLatin1String("tasks")).toArray();
    for (const QJsonValue &cam : body.value(QLatin1String("cams")).toArray())
        upsertCam(cam.toObject());
    return ok();
}

Response FakeRecordingService::changePassword(const Request &request)
{
    const QString password = request.json().value(QLatin1String("password")).toString();
    if (password.isEmpty())
        return error(400, QStringLiteral("empty password"));
    m_password = password;
    m_tokens.clear();
    if (!m_tokenOnPasswordChange)
        return ok();
    return ok(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(newToken())}});
}

Response FakeRecordingService::control(const Request &request)
{
    const QJsonObject body = request.json();
    const QString action = body.value(QLatin1String("action")).toString();
    if (action == QLatin1String("stopAll")) {
        for (const QJsonValue &cam : m_cams)
            m_paused.insert(cam.toObject().value(QLatin1String("id")).toString());
    } else if (action == QLatin1String("stopCam")) {
        m_paused.insert(body.value(QLatin1String("cam")).toString());
    } else if (action == QLatin1String("resume")) {
        m_paused.clear();
    } else {
        return error(400, QStringLiteral("unknown action"));
    }
    return ok();
}

Response FakeRecordingService::day(const Request &request)
{
    const QDate date = QDate::fromString(request.item(QStringLiteral("date")), kDateFormat);
    if (!date.isValid())
        return error(400, QStringLiteral("bad date"));
    const QString key = dayKey(request.item(QStringLiteral("cam")), date);
    return ok(m_days.value(key, QJsonObject{{QStringLiteral("segments"), QJsonArray()},
                                            {QStringLiteral("events"), QJsonArray()}}));
}

Response FakeRecordingService::play(const Request &request)
{
    const QString cam = request.item(QStringLiteral("cam"));
    const QByteArray data = m_playByCam.value(cam, m_playData);
    if (data.isEmpty() || cam.isEmpty())
        return error(404, QStringLiteral("no recording"));
    return FakeHttpServer::text(200, data, "video/x-matroska");
}

// Playback per camera.

bool FakeRecordingService::setPlayFile(const QString &camId, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_playByCam.insert(camId, file.readAll());
    return !m_playByCam.value(camId).isEmpty();
}

QStringList FakeRecordingService::playFroms()
{
    QStringList froms;
    for (const Request &request : m_http.requests(QStringLiteral("/api/play")))
        froms << request.item(QStringLiteral("from"));
    return froms;
}

// Volumes in the status.

QJsonArray FakeRecordingService::statusVolumes() const
{
    if (!m_statusVolumes.isEmpty())
        return m_statusVolumes;
    QJsonArray rows;
    for (const QJsonValue &value : m_volumes) {
        // A volume keeps the smart, smartText, state and error a test gave it.
        QJsonObject volume = value.toObject();
        if (!volume.contains(QStringLiteral("state")))
            volume.insert(QStringLiteral("state"), QStringLiteral("ok"));
        rows.append(volume);
    }
    if (rows.isEmpty())
        rows.append(QJsonObject{{QStringLiteral("path"), m_defaultRecords},
                                {QStringLiteral("enabled"), true},
                                {QStringLiteral("state"), QStringLiteral("ok")},
                                {QStringLiteral("reserveGb"), 10},
                                {QStringLiteral("smart"), 0}});
    return rows;
}
