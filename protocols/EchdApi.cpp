#include "protocols/EchdApi.h"

#include "core/ErrorText.h"
#include "core/StreamLog.h"
#include "core/UrlCredentials.h"
#include "core/UrlHost.h"
#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/time.h>
}

namespace {

constexpr qint64 kDeadlineUs = 10000000;
constexpr qint64 kTimeoutUs = 8000000;
constexpr qint64 kCacheMaxAgeMs = 299999;
constexpr qint64 kMicrosecondsAbove = 100000000000000LL; // larger values count µs
constexpr qint64 kMillisecondsAbove = 100000000000LL;    // larger values count ms
constexpr qint64 kUsPerSecond = 1000000;
constexpr qint64 kMsPerSecond = 1000;
constexpr double kLargestNumber = 9.0e18; // below the largest qint64
constexpr int kPathParts = 2;
constexpr qint64 kDefaultSpanSeconds = 3600;
constexpr qint64 kMinimumSpanSeconds = 60;
constexpr qint64 kLiveEdgeSeconds = 2; // never ask for the last seconds or the future
const QString kWireTime = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

struct Cache {
    QVector<Echd::Camera> cameras;
    qint64 at = 0; // ms since the epoch when the list was fetched
};

std::mutex g_m;
QHash<QString, Cache> g_cache; // under g_m; only non-empty lists, never removed

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

std::atomic<qint64 (*)()> g_clock{&systemClock};

QString tr(const char *text)
{
    return QCoreApplication::translate("Echd", text);
}

QString cacheKey(const Echd::Api::Server &server)
{
    return QStringLiteral("%1:%2|%3").arg(server.host, QString::number(server.port), server.user);
}

int statusOf(int code)
{
    switch (code) {
    case AVERROR_HTTP_NOT_FOUND:
        return 404;
    case AVERROR_HTTP_UNAUTHORIZED:
        return 401;
    case AVERROR_HTTP_FORBIDDEN:
        return 403;
    default:
        return -1;
    }
}

QString openErrorText(int code, const QString &pathAndQuery)
{
    switch (code) {
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN:
        return tr("ЕЦХД API: неверный логин или пароль");
    case AVERROR(ETIMEDOUT):
    case AVERROR_EXIT: // the deadline or the cancel flag
        return tr("ЕЦХД API: нет ответа от сервера");
    case AVERROR_HTTP_NOT_FOUND:
        return tr("ЕЦХД API не найден на этом порту (нет %1)")
            .arg(pathAndQuery.section(QLatin1Char('?'), 0, 0));
    case VendorHttp::kTooLarge:
        return tr("ЕЦХД API: %1")
            .arg(VendorHttp::tooLargeText(tr("сервера"), VendorHttp::Options().capBytes));
    default:
        return tr("ЕЦХД API: %1").arg(ErrorText::ffmpeg(code));
    }
}

// A JSON string as it is, a number as a whole decimal, anything else empty.
// A number past any integer (a damaged or hostile reply) is no id either:
// converting it would be undefined.
QString idText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble() && std::fabs(value.toDouble()) < kLargestNumber)
        return QString::number(qint64(value.toDouble()));
    return QString();
}

// Fetches the list and caches it when it is not empty.
QVector<Echd::Camera> fetchCameras(const Echd::Api::Server &server, QString *error,
                                   const std::atomic<bool> *cancel)
{
    const QVector<Echd::Camera> list = Echd::Api::parseCameras(
        Echd::Api::getJson(server, QStringLiteral("/getcameras"), error, cancel, nullptr));
    if (list.isEmpty()) {
        if (error && error->isEmpty())
            *error = tr("ЕЦХД API: сервер не вернул ни одной камеры");
        return list;
    }
    const qint64 now = g_clock.load()();
    const std::lock_guard<std::mutex> lock(g_m);
    g_cache.insert(cacheKey(server), Cache{list, now});
    return list;
}

} // namespace

namespace Echd::Api {

Server serverOf(const DeviceInfo &device)
{
    Server server;
    server.host = device.host;
    server.user = device.user;
    server.password = device.password;
    server.port = device.httpPort > 0 ? device.httpPort : kDefaultPort;
    return server;
}

QJsonDocument getJson(const Server &server, const QString &pathAndQuery, QString *error,
                      const std::atomic<bool> *cancel, int *status)
{
    if (status)
        *status = 0;
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    UrlHost::set(base, server.host);
    base.setPort(server.port);
    if (!server.user.isEmpty())
        UrlCredentials::set(base, server.user, server.password);
    VendorHttp::Interrupt interrupt{av_gettime_relative() + kDeadlineUs, cancel};
    VendorHttp::Options options;
    options.timeoutUs = kTimeoutUs;
    const VendorHttp::Body body =
        VendorHttp::get(base.toString(QUrl::FullyEncoded) + pathAndQuery, options, &interrupt);
    if (body.code < 0) {
        if (status)
            *status = statusOf(body.code);
        if (error)
            *error = openErrorText(body.code, pathAndQuery);
        return QJsonDocument();
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.data, &parseError);
    if (document.isNull() && error)
        *error = tr("ЕЦХД API: ответ не JSON (%1)").arg(parseError.errorString());
    return document;
}

QVector<Camera> parseCameras(const QJsonDocument &document)
{
    QJsonArray array;
    if (document.isArray()) {
        array = document.array();
    } else {
        array = document.object().value(QLatin1String("cameras")).toArray();
        if (array.isEmpty())
            array = document.object().value(QLatin1String("Cameras")).toArray();
    }
    QVector<Camera> cameras;
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        Camera camera;
        camera.id = idText(object.value(QLatin1String("id")));
        if (camera.id.isEmpty())
            camera.id = idText(object.value(QLatin1String("cameraid")));
        camera.channel = idText(object.value(QLatin1String("channel"))).toInt();
        camera.name = object.value(QLatin1String("channel_name")).toString();
        if (camera.name.isEmpty())
            camera.name = object.value(QLatin1String("name")).toString();
        camera.status = object.value(QLatin1String("status")).toString();
        if (!camera.id.isEmpty())
            cameras.append(camera);
    }
    return cameras;
}

QString idForChannel(const QVector<Camera> &cameras, int channel)
{
    QSet<int> seen;
    bool numbered = true;
    for (const Camera &camera : cameras) {
        if (camera.channel < 1 || seen.contains(camera.channel)) {
            numbered = false;
            break;
        }
        seen.insert(camera.channel);
    }
    if (numbered) {
        for (const Camera &camera : cameras) {
            if (camera.channel == channel)
                return camera.id;
        }
        return QString();
    }
    if (channel < 1 || channel > cameras.size())
        return QString();
    return cameras.at(channel - 1).id;
}

QString cameraId(const Server &server, int channel, QString *error, const std::atomic<bool> *cancel,
                 bool refresh)
{
    QVector<Camera> list;
    if (!refresh) {
        const qint64 now = g_clock.load()();
        const std::lock_guard<std::mutex> lock(g_m);
        const auto cached = g_cache.constFind(cacheKey(server));
        if (cached != g_cache.constEnd() && now - cached->at <= kCacheMaxAgeMs)
            list = cached->cameras;
    }
    if (list.isEmpty()) {
        list = fetchCameras(server, error, cancel);
        if (list.isEmpty())
            return QString();
    }
    const QString id = idForChannel(list, channel);
    if (id.isEmpty() && error)
        *error = tr("ЕЦХД API: на сервере нет канала %1").arg(channel);
    return id;
}

qint64 rangeSeconds(const QJsonValue &value)
{
    // A number past any moment (a damaged or hostile reply) reads as none:
    // converting it to an integer would be undefined.
    const double raw = value.toDouble();
    if (!(std::fabs(raw) < kLargestNumber))
        return 0;
    const qint64 number = qint64(raw);
    if (number > kMicrosecondsAbove)
        return number / kUsPerSecond;
    if (number > kMillisecondsAbove)
        return number / kMsPerSecond;
    return number;
}

QVector<QPair<QDateTime, QDateTime>> clipToDay(const QJsonDocument &ranges, const QDate &day)
{
    const QDateTime dayStart(day, QTime(0, 0), Qt::LocalTime);
    const QDateTime dayEnd = dayStart.addDays(1);
    QVector<QPair<QDateTime, QDateTime>> clipped;
    for (const QJsonValue &element : ranges.object().value(QLatin1String("ranges")).toArray()) {
        const QJsonObject range = element.toObject();
        const QDateTime start = QDateTime::fromSecsSinceEpoch(
            rangeSeconds(range.value(QLatin1String("from"))), Qt::LocalTime);
        const QDateTime end = QDateTime::fromSecsSinceEpoch(
            rangeSeconds(range.value(QLatin1String("to"))), Qt::LocalTime);
        // A range that ends before it starts (or where it starts) holds nothing.
        if (!start.isValid() || !end.isValid() || !(start < end) || !(dayStart < end) ||
            !(start < dayEnd))
            continue;
        clipped.append({std::max(start, dayStart), std::min(end, dayEnd)});
    }
    std::sort(clipped.begin(), clipped.end());
    return clipped;
}

QString Request::path(const QString &id) const
{
    if (!archive)
        return QStringLiteral("/getliveurl?cameraid=") + VendorHttp::encoded(id);
    return QStringLiteral("/getarchiveurl?cameraid=%1&fromdatetime=%2&todatetime=%3")
        .arg(VendorHttp::encoded(id), from.toString(kWireTime), to.toString(kWireTime));
}

Request readPseudo(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QUrlQuery query(parsed);
    Request request;
    request.server.host = parsed.host(QUrl::FullyDecoded);
    request.server.port = parsed.port(kDefaultPort);
    request.server.user = parsed.userName(QUrl::FullyDecoded);
    request.server.password = parsed.password(QUrl::FullyDecoded);

    const QStringList parts = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != kPathParts)
        return request;
    request.valid = true;
    request.archive = parts.at(0) == QLatin1String("archive");
    request.channel = parts.at(1).toInt();
    request.sub = query.queryItemValue(QStringLiteral("stream")) == QLatin1String("sub");
    if (!request.archive)
        return request;
    request.from = QDateTime::fromSecsSinceEpoch(
        query.queryItemValue(QStringLiteral("from")).toLongLong(), Qt::UTC);
    request.to = QDateTime::fromSecsSinceEpoch(
        query.queryItemValue(QStringLiteral("to")).toLongLong(), Qt::UTC);
    if (!(request.to.isValid() && request.from < request.to))
        request.to = request.from.addSecs(kDefaultSpanSeconds);
    const QDateTime limit = nowUtc().addSecs(-kLiveEdgeSeconds);
    if (limit < request.to)
        request.to = limit;
    if (!(request.from < request.to))
        request.to = request.from.addSecs(kMinimumSpanSeconds);
    return request;
}

QString streamAddress(const QJsonDocument &reply)
{
    QString text = reply.object().value(QLatin1String("rtspurl")).toString();
    if (text.isEmpty())
        text = reply.object().value(QLatin1String("url")).toString();
    const QUrl address(text, QUrl::TolerantMode);
    static const QStringList kSchemes{QStringLiteral("rtsp"), QStringLiteral("rtsps"),
                                      QStringLiteral("http"), QStringLiteral("https")};
    if (!address.isValid() || address.host().isEmpty() || !kSchemes.contains(address.scheme()))
        return QString();
    return text;
}

QString withCredentials(const QString &text, const Server &server)
{
    QUrl address(text, QUrl::TolerantMode);
    if (!address.userName().isEmpty() || server.user.isEmpty())
        return text;
    if (address.host().compare(server.host, Qt::CaseInsensitive) != 0) {
        StreamLog::write(QStringLiteral("ЕЦХД: адрес потока на узле %1, а не на узле API %2 — "
                                        "логин и пароль устройства к нему не добавлены")
                             .arg(address.host(), server.host));
        return text;
    }
    UrlCredentials::set(address, server.user, server.password);
    return address.toString(QUrl::FullyEncoded);
}

QString withSubPath(const QString &text)
{
    static const QRegularExpression livePath(QStringLiteral("^/live/[^/]+/?$"));
    QUrl address(text, QUrl::TolerantMode);
    QString path = address.path(QUrl::FullyDecoded);
    if (!livePath.match(path).hasMatch())
        return text;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    address.setPath(path + QStringLiteral("/1"), QUrl::DecodedMode);
    return address.toString(QUrl::FullyEncoded);
}

QDateTime nowUtc()
{
    return QDateTime::fromMSecsSinceEpoch(g_clock.load()(), Qt::UTC);
}

void setClockForTest(qint64 (*now)())
{
    g_clock = now ? now : &systemClock;
}

} // namespace Echd::Api

QVector<Echd::Camera> Echd::cameras(const DeviceInfo &device, QString *error,
                                    const std::atomic<bool> *cancel)
{
    return fetchCameras(Api::serverOf(device), error, cancel);
}
