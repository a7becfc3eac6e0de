#include "archive/RecServer.h"

#include "archive/ServiceControl.h"
#include "core/Channel.h"
#include "core/ChannelRange.h"
#include "core/Crypto.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

const QByteArray kAuthPrefix = QByteArrayLiteral("Authorization: Bearer ");
const QByteArray kLineEnd = QByteArrayLiteral("\r\n");
const QByteArray kAuthorization = QByteArrayLiteral("Authorization");
const QByteArray kBearer = QByteArrayLiteral("Bearer ");
const QByteArray kJsonType = QByteArrayLiteral("application/json");
const QString kPlayPrefix = QStringLiteral("http://127.0.0.1:%1/api/");
const QString kServiceUrl = QStringLiteral("http://127.0.0.1:%1%2");

const QString kPortSetting = QStringLiteral("recserver/port");
const QString kPassSetting = QStringLiteral("recserver/pass");

const QByteArray kGet = QByteArrayLiteral("GET");
const QByteArray kPost = QByteArrayLiteral("POST");
const QByteArray kPut = QByteArrayLiteral("PUT");

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// First-run passwords: letters and digits that cannot be mistaken for one
// another when the password is read off a screen.
constexpr char kPasswordAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ"
                                     "abcdefghijkmnpqrstuvwxyz"
                                     "23456789";
constexpr int kPasswordAlphabetSize = sizeof(kPasswordAlphabet) - 1;
static_assert(kPasswordAlphabetSize == 56, "the password alphabet has 56 characters");
constexpr int kGeneratedPasswordLength = 24;

constexpr int kHttpOk = 200;
constexpr int kHttpUnauthorized = 401;
constexpr int kHttpConflict = 409;
constexpr int kHttpTooManyRequests = 429;
constexpr int kNoReply = 0;

// Port of the service: the default until the client reads "recserver/port".
std::atomic<quint16> g_port{RecServer::kDefaultPort};

// The bearer token; empty when none is held. Always read and written under
// g_tokenM, which is held only for the copy.
QByteArray g_token;
QMutex g_tokenM;

RecServer *g_instance = nullptr;

QByteArray currentToken()
{
    QMutexLocker lock(&g_tokenM);
    return g_token;
}

// The token goes out in FFmpeg's request headers: the log masks it by value
// too, wherever a line may show it.
void holdToken(const QByteArray &token)
{
    StreamLog::addSecret(QString::fromLatin1(token));
    QMutexLocker lock(&g_tokenM);
    g_token = token;
}

QString notRespondingText()
{
    return QCoreApplication::translate("RecServer", "Служба записи не отвечает");
}

QString noKeyText()
{
    return QCoreApplication::translate(
        "RecServer", "Служба записи: нет ключа для хранения пароля на этом компьютере");
}

// The reply's own complaint, or the text for a service that said nothing.
QString errorText(const QJsonObject &reply)
{
    const QString text = reply.value(QLatin1String("error")).toString();
    return text.isEmpty() ? notRespondingText() : text;
}

void storePass(const QString &password)
{
    StreamLog::addSecret(password);
    QSettings().setValue(kPassSetting, Crypto::protectLocal(password));
}

QString generatePassword()
{
    QString password;
    for (const char byte : Crypto::randomBytes(kGeneratedPasswordLength))
        password +=
            QLatin1Char(kPasswordAlphabet[static_cast<uchar>(byte) % kPasswordAlphabetSize]);
    return password;
}

// Channel ids travel in query values with every reserved byte escaped, so
// that the slash between device and channel reads as %2F.
QString encodedId(const QString &channelId)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(channelId));
}

int segmentKind(const QString &kind)
{
    if (kind == QLatin1String("a"))
        return RecordSegment::Alarm;
    if (kind == QLatin1String("m") || kind == QLatin1String("d"))
        return RecordSegment::Motion;
    return RecordSegment::Continuous;
}

QDateTime serviceTime(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), kTimeFormat);
}

quint16 portSetting()
{
    bool ok = false;
    const int port = QSettings().value(kPortSetting, RecServer::kDefaultPort).toInt(&ok);
    // A damaged value must not wrap into some other port of this computer.
    if (!ok || port <= 0 || port > std::numeric_limits<quint16>::max())
        return RecServer::kDefaultPort;
    return static_cast<quint16>(port);
}

} // namespace

RecServer::RecServer(DeviceStore *store, QObject *parent) : RecServer(store, parent, Timings()) {}

RecServer::RecServer(DeviceStore *store, QObject *parent, const Timings &timings)
    : QObject(parent), store(store), net(this), pollTimer(this), pushTimer(this), timings(timings)
{
    g_instance = this;
    g_port = portSetting();

    pollTimer.setInterval(timings.pollMs);
    connect(&pollTimer, &QTimer::timeout, this, &RecServer::poll);
    pollTimer.start();

    pushTimer.setSingleShot(true);
    pushTimer.setInterval(timings.pushMs);
    connect(&pushTimer, &QTimer::timeout, this, &RecServer::pushCams);
    if (store) {
        const auto restartPush = [this] { pushTimer.start(); };
        connect(store, &DeviceStore::devicesChanged, this, restartPush);
        connect(store, &DeviceStore::deviceUpdated, this, restartPush);
        connect(store, &DeviceStore::namesChanged, this, restartPush);
    }

    if (available())
        startPolling();
    else
        pollTimer.stop();
    // The state shown while the service does not answer is then at hand.
    askServiceState();
}

RecServer::~RecServer()
{
    if (g_instance == this)
        g_instance = nullptr;
    // Replies die with net, after this object has stopped being a RecServer:
    // none of their handlers may run any more.
    for (QNetworkReply *reply : net.findChildren<QNetworkReply *>())
        reply->disconnect(this);
}

RecServer *RecServer::instance()
{
    return g_instance;
}

quint16 RecServer::port() const
{
    return g_port;
}

QString RecServer::stateText() const
{
    switch (state) {
    case Connecting:
        return tr("подключение…");
    case NotResponding:
        switch (serviceState()) {
        case ServiceControl::NotInstalled:
            return ServiceControl::notInstalledText();
        case ServiceControl::Running:
            return ServiceControl::notRespondingText();
        default:
            return ServiceControl::stoppedText();
        }
    case NeedPassword:
        return tr("нужен пароль службы");
    case Running:
        return tr("работает");
    }
    return QString();
}

void RecServer::call(const QByteArray &method, const QString &path, const QJsonObject &body,
                     Reply reply, bool auth)
{
    QNetworkRequest request(QUrl(kServiceUrl.arg(QString::number(g_port.load()), path)));
    request.setTransferTimeout(timings.requestTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kJsonType);
    if (auth)
        request.setRawHeader(kAuthorization, kBearer + currentToken());
    const QByteArray data =
        body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);

    QNetworkReply *answer = net.sendCustomRequest(request, method, data);
    connect(answer, &QNetworkReply::finished, this, [this, answer, reply, auth] {
        answer->deleteLater();
        const int status = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == kNoReply) {
            setState(NotResponding);
            if (reply)
                reply(kNoReply, QJsonObject{{QStringLiteral("error"), notRespondingText()}});
            return;
        }
        const QJsonObject object = QJsonDocument::fromJson(answer->readAll()).object();
        if (status == kHttpUnauthorized && auth) {
            {
                QMutexLocker lock(&g_tokenM);
                g_token.clear();
            }
            QTimer::singleShot(0, this, &RecServer::login);
        }
        if (reply)
            reply(status, object);
    });
}

void RecServer::clearTokenAndRecording()
{
    QMutexLocker lock(&g_tokenM);
    g_token.clear();
    recording.clear();
}

void RecServer::setState(State next)
{
    if (next == state)
        return;
    if (next != Running)
        clearTokenAndRecording();
    if (next != NeedPassword)
        noKeyForSetup = false;
    state = next;
    emit changed();
}

void RecServer::login()
{
    if (loggingIn)
        return;
    loggingIn = true;

    // A value that does not open (another user, a lost key) counts as empty.
    const QString password = Crypto::unprotectLocal(QSettings().value(kPassSetting).toString());
    StreamLog::addSecret(password);
    call(
        kPost, QStringLiteral("/api/login"), QJsonObject{{QStringLiteral("password"), password}},
        [this, password](int status, const QJsonObject &reply) {
            if (loginOutdated())
                return;
            if (status == kHttpConflict) {
                if (reply.value(QLatin1String("setup")).toBool())
                    setupService(password);
                else
                    loggingIn = false;
                return;
            }
            loggingIn = false;
            if (status == kHttpOk) {
                takeToken(reply);
            } else if (status == kHttpUnauthorized || status == kHttpTooManyRequests) {
                // The service is set up with a password of its own: whatever
                // kept an earlier setup from running, the password is what
                // the user must now be told about.
                const bool wasNoKey = noKeyForSetup;
                noKeyForSetup = false;
                if (state != NeedPassword)
                    setState(NeedPassword);
                else if (wasNoKey)
                    emit changed();
            }
        },
        false);
}

void RecServer::setupService(QString password)
{
    if (password.isEmpty()) {
        // A password that cannot be kept on this computer would lock the
        // client out of its own service at the next login.
        if (!Crypto::localKeyAvailable()) {
            loggingIn = false;
            refuseSetupWithoutKey();
            return;
        }
        password = generatePassword();
        storePass(password);
    }
    call(
        kPost, QStringLiteral("/api/setup"), QJsonObject{{QStringLiteral("password"), password}},
        [this](int status, const QJsonObject &reply) {
            if (loginOutdated())
                return;
            loggingIn = false;
            if (status == kHttpOk)
                takeToken(reply);
        },
        false);
}

bool RecServer::loginOutdated()
{
    if (!passwordTyped)
        return false;
    passwordTyped = false;
    loggingIn = false;
    login();
    return true;
}

void RecServer::refuseSetupWithoutKey()
{
    const bool alreadyShown = noKeyForSetup && state == NeedPassword;
    noKeyForSetup = true;
    if (state != NeedPassword)
        setState(NeedPassword);
    else if (!alreadyShown)
        emit changed();
}

void RecServer::takeToken(const QJsonObject &reply)
{
    holdToken(reply.value(QLatin1String("token")).toString().toLatin1());
    if (state != Running)
        setState(Running);
    poll();
}

void RecServer::poll()
{
    if (currentToken().isEmpty()) {
        if (state != NeedPassword)
            login();
        return;
    }
    call(
        kGet, QStringLiteral("/api/status"), QJsonObject(),
        [this](int code, const QJsonObject &reply) {
            if (code == kHttpOk)
                takeStatus(reply);
        },
        true);
}

void RecServer::takeStatus(const QJsonObject &reply)
{
    status = reply;
    recording.clear();
    for (const QJsonValue &cam : status.value(QLatin1String("cams")).toArray()) {
        const QJsonObject object = cam.toObject();
        if (object.value(QLatin1String("state")).toString() == QLatin1String("recording"))
            recording.insert(object.value(QLatin1String("id")).toString());
    }
    emit changed();
    // Work left over from a time when the service was away waits for a fresh
    // configuration.
    if (config.isEmpty() || pushPending || handOverPending)
        fetchConfig();
}

void RecServer::fetchConfig()
{
    call(
        kGet, QStringLiteral("/api/config"), QJsonObject(),
        [this](int code, const QJsonObject &reply) {
            if (code == kHttpOk)
                takeConfig(reply);
        },
        true);
}

void RecServer::takeConfig(const QJsonObject &reply)
{
    config = reply;
    emit configChanged();
    migrateTasks();
    if (pushPending)
        pushCams();
}

void RecServer::refresh()
{
    if (state == NeedPassword)
        setState(Connecting);
    poll();
    fetchConfig();
}

void RecServer::setPassword(const QString &password)
{
    storePass(password);
    if (state != Connecting)
        setState(Connecting);
    // An attempt under way carries the old password; the typed one follows it.
    if (loggingIn)
        passwordTyped = true;
    login();
}

QByteArray RecServer::authHeaders()
{
    QMutexLocker lock(&g_tokenM);
    if (g_token.isEmpty())
        return QByteArray();
    return kAuthPrefix + g_token + kLineEnd;
}

bool RecServer::isPlayUrl(const QString &url)
{
    return url.startsWith(kPlayPrefix.arg(g_port.load()), Qt::CaseSensitive);
}

QByteArray RecServer::playHeaders(const QString &url)
{
    return isPlayUrl(url) ? authHeaders() : QByteArray();
}

void RecServer::setServicePort(quint16 port)
{
    g_port = port;
}

void RecServer::setToken(const QByteArray &token)
{
    holdToken(token);
}

// ---- views of the caches

int RecServer::activeCount() const
{
    return activeNames().size();
}

QStringList RecServer::activeNames() const
{
    QStringList names;
    for (const QJsonValue &cam : status.value(QLatin1String("cams")).toArray()) {
        const QJsonObject object = cam.toObject();
        if (object.value(QLatin1String("state")).toString() == QLatin1String("recording"))
            names << object.value(QLatin1String("name")).toString();
    }
    std::sort(names.begin(), names.end());
    return names;
}

QVector<QPair<QString, QString>> RecServer::active() const
{
    QVector<QPair<QString, QString>> cams;
    for (const QJsonValue &cam : status.value(QLatin1String("cams")).toArray()) {
        const QJsonObject object = cam.toObject();
        cams.append({object.value(QLatin1String("id")).toString(),
                     object.value(QLatin1String("name")).toString()});
    }
    return cams;
}

QStringList RecServer::pausedNames() const
{
    QStringList names;
    for (const QJsonValue &cam : status.value(QLatin1String("paused")).toArray()) {
        if (cam.isObject())
            names << cam.toObject().value(QLatin1String("name")).toString();
    }
    return names;
}

QStringList RecServer::problems() const
{
    QStringList lines;
    if (state == NeedPassword) {
        lines << (noKeyForSetup
                      ? noKeyText()
                      : tr("Служба записи: неверный пароль службы (Настройки → «Сервер записи»)"));
    } else if (state == NotResponding && (!config.isEmpty() || serviceState() != -1)) {
        lines << tr("Служба записи: %1").arg(stateText());
    }
    for (const QJsonValue &line : status.value(QLatin1String("problems")).toArray())
        lines << line.toString();
    return lines;
}

bool RecServer::records(const QString &channelId) const
{
    const QJsonArray cams = config.value(QLatin1String("cams")).toArray();
    return std::any_of(cams.begin(), cams.end(), [&channelId](const QJsonValue &cam) {
        return cam.toObject().value(QLatin1String("id")).toString() == channelId;
    });
}

QVector<RecordTask> RecServer::tasks() const
{
    QVector<RecordTask> list;
    for (const QJsonValue &task : config.value(QLatin1String("tasks")).toArray())
        list.append(RecordTask::fromJson(task.toObject()));
    return list;
}

// ---- requests that change the service or read its archive

QJsonObject RecServer::camJson(const QString &channelId) const
{
    QString deviceId;
    int channel = 0;
    if (!store || !parseChannelId(channelId, &deviceId, &channel))
        return QJsonObject();
    const DeviceInfo *device = store->device(deviceId);
    // A channel the device does not have (a stale or damaged id from the
    // service or a task) gets no description and no address.
    if (!device || !hasChannel(*device, channel))
        return QJsonObject();

    QString name = channelTitle(*device, channel);
    if (name.isEmpty())
        name = device->channels <= 1 ? device->name : tr("Канал %1").arg(channel);
    return QJsonObject{
        {QStringLiteral("id"), channelId},
        {QStringLiteral("name"), name},
        {QStringLiteral("device"), device->name},
        {QStringLiteral("mainUrl"), buildStreamUrl(*device, channel, true)},
        {QStringLiteral("subUrl"), buildStreamUrl(*device, channel, false)},
        {QStringLiteral("tcp"), device->tcp},
        {QStringLiteral("vendor"), device->vendor},
        {QStringLiteral("host"), device->host},
        {QStringLiteral("httpPort"), device->httpPort},
        {QStringLiteral("user"), device->user},
        // In clear: the service logs in to the device with it.
        {QStringLiteral("password"), device->password},
        {QStringLiteral("channel"), channel},
    };
}

void RecServer::pushCams()
{
    // The push reads the cameras the service has from its configuration;
    // without a running service or such a list the change waits for the
    // next configuration reply.
    if (state != Running || config.isEmpty()) {
        pushPending = true;
        return;
    }
    pushPending = false;

    QJsonArray cams;
    for (const QJsonValue &cam : config.value(QLatin1String("cams")).toArray()) {
        const QJsonObject description =
            camJson(cam.toObject().value(QLatin1String("id")).toString());
        if (!description.isEmpty())
            cams.append(description);
    }
    if (cams.isEmpty())
        return;

    call(
        kPut, QStringLiteral("/api/cams"), QJsonObject{{QStringLiteral("cams"), cams}},
        [this](int code, const QJsonObject &reply) {
            if (code == kHttpOk && reply.value(QLatin1String("updated")).toInt() > 0)
                fetchConfig();
            else if (code == kNoReply || code == kHttpUnauthorized)
                pushPending = true;
        },
        true);
}

void RecServer::putTasks(const QVector<RecordTask> &taskList, Reply reply)
{
    QJsonArray taskArray;
    QJsonArray cams;
    QSet<QString> described;
    for (const RecordTask &task : taskList) {
        taskArray.append(task.toJson());
        for (const QString &cam : task.cameras) {
            if (described.contains(cam))
                continue;
            described.insert(cam);
            const QJsonObject description = camJson(cam);
            if (!description.isEmpty())
                cams.append(description);
        }
    }
    call(
        kPut, QStringLiteral("/api/tasks"),
        QJsonObject{{QStringLiteral("tasks"), taskArray}, {QStringLiteral("cams"), cams}},
        [this, reply](int code, const QJsonObject &answer) {
            if (code == kHttpOk)
                fetchConfig();
            reply(code, answer);
        },
        true);
}

void RecServer::saveTasks(const QVector<RecordTask> &taskList, Done done)
{
    putTasks(taskList, [done](int code, const QJsonObject &reply) {
        if (done)
            done(code == kHttpOk ? QString() : errorText(reply));
    });
}

void RecServer::migrateTasks()
{
    if (migrated)
        return;
    migrated = true;
    handOverPending = false;

    const QVector<RecordTask> local = store ? store->recordTasks : QVector<RecordTask>();
    if (local.isEmpty())
        return;
    // "/api/tasks" replaces the service's whole list: a service that already
    // has tasks of its own must not lose them to the local ones.
    if (!config.value(QLatin1String("tasks")).toArray().isEmpty())
        return;

    putTasks(local, [this](int code, const QJsonObject &) {
        if (code == kHttpOk) {
            if (store)
                store->setRecordTasks(QVector<RecordTask>());
            return;
        }
        // Offered again after the next configuration reply; one that never
        // reached the service asks for that reply itself.
        migrated = false;
        if (code == kNoReply || code == kHttpUnauthorized)
            handOverPending = true;
    });
}

void RecServer::saveVolumes(const QJsonArray &volumes, Done done)
{
    call(
        kPut, QStringLiteral("/api/volumes"), QJsonObject{{QStringLiteral("volumes"), volumes}},
        [this, done](int code, const QJsonObject &reply) {
            if (code != kHttpOk) {
                if (done)
                    done(errorText(reply));
                return;
            }
            fetchConfig();
            // The service needs a moment to look at the new volumes.
            QTimer::singleShot(timings.volumesPollMs, this, &RecServer::poll);
            if (done)
                done(QString());
        },
        true);
}

void RecServer::changePassword(const QString &password, Done done)
{
    call(
        kPost, QStringLiteral("/api/password"), QJsonObject{{QStringLiteral("password"), password}},
        [password, done](int code, const QJsonObject &reply) {
            if (code != kHttpOk) {
                if (done)
                    done(errorText(reply));
                return;
            }
            storePass(password);
            holdToken(reply.value(QLatin1String("token")).toString().toLatin1());
            if (done)
                done(QString());
        },
        true);
}

void RecServer::control(const QJsonObject &command)
{
    call(
        kPost, QStringLiteral("/api/control"), command,
        [this](int, const QJsonObject &) { poll(); }, true);
}

void RecServer::stopAll()
{
    control(QJsonObject{{QStringLiteral("action"), QStringLiteral("stopAll")}});
}

void RecServer::stopCamera(const QString &channelId)
{
    control(QJsonObject{{QStringLiteral("action"), QStringLiteral("stopCam")},
                        {QStringLiteral("cam"), channelId}});
}

void RecServer::resumeAll()
{
    control(QJsonObject{{QStringLiteral("action"), QStringLiteral("resume")}});
}

void RecServer::day(const QString &channelId, const QDate &date, DayDone done)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("cam"), encodedId(channelId));
    query.addQueryItem(QStringLiteral("date"), date.toString(kDateFormat));
    call(
        kGet, QStringLiteral("/api/day?") + query.query(QUrl::FullyEncoded), QJsonObject(),
        [done](int code, const QJsonObject &reply) {
            if (code != kHttpOk) {
                done(QVector<RecordSegment>(), errorText(reply));
                return;
            }
            done(daySegments(reply), QString());
        },
        true);
}

QVector<RecordSegment> RecServer::daySegments(const QJsonObject &reply)
{
    QVector<RecordSegment> segments;
    for (const char *list : {"segments", "events"}) {
        for (const QJsonValue &item : reply.value(QLatin1String(list)).toArray()) {
            const QJsonObject object = item.toObject();
            RecordSegment segment;
            segment.start = serviceTime(object.value(QLatin1String("s")));
            segment.end = serviceTime(object.value(QLatin1String("e")));
            segment.kind = segmentKind(object.value(QLatin1String("k")).toString());
            segments.append(segment);
        }
    }
    return segments;
}

QString RecServer::playUrl(const QString &channelId, const QDateTime &from,
                           const QDateTime &to) const
{
    QString url = QStringLiteral("http://127.0.0.1:%1/api/play?cam=").arg(g_port.load()) +
                  encodedId(channelId) + QStringLiteral("&from=") + from.toString(kTimeFormat);
    if (to.isValid())
        url += QStringLiteral("&to=") + to.toString(kTimeFormat);
    return url;
}
