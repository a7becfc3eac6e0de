#include "protocols/Echd.h"

#include "core/StreamLog.h"
#include "protocols/EchdApi.h"
#include "protocols/PseudoUrl.h"
#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

using namespace Echd::Api;

namespace {

const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kWireTime = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
const QString kClockTime = QStringLiteral("yyyyMMddTHHmmss");
constexpr int kPathParts = 2;
constexpr int kStatusNotFound = 404;
constexpr qint64 kDefaultSpanSeconds = 3600;
constexpr qint64 kMinimumSpanSeconds = 60;
constexpr qint64 kLiveEdgeSeconds = 2; // never ask for the last seconds or the future

QString tr(const char *text)
{
    return QCoreApplication::translate("Echd", text);
}

QString pseudo(const DeviceInfo &device, const QString &path, const QUrlQuery &query)
{
    const int port = device.httpPort > 0 ? device.httpPort : kDefaultPort;
    return PseudoUrl::build(QStringLiteral("echd"), device, port, path, query);
}

// What one resolve asks for: a live stream, or an archive interval (UTC).
struct Request {
    bool archive = false;
    int channel = 0;
    QDateTime from;
    QDateTime to;

    QString path(const QString &id) const
    {
        if (!archive)
            return QStringLiteral("/getliveurl?cameraid=") + VendorHttp::encoded(id);
        return QStringLiteral("/getarchiveurl?cameraid=%1&fromdatetime=%2&todatetime=%3")
            .arg(VendorHttp::encoded(id), from.toString(kWireTime), to.toString(kWireTime));
    }
};

// The archive interval: an hour when "to" is missing or not after "from",
// never later than two seconds ago, and at least a minute.
void clampInterval(Request *request, const QUrlQuery &query)
{
    request->from =
        QDateTime::fromSecsSinceEpoch(query.queryItemValue(kFrom).toLongLong(), Qt::UTC);
    request->to = QDateTime::fromSecsSinceEpoch(query.queryItemValue(kTo).toLongLong(), Qt::UTC);
    if (!(request->to.isValid() && request->from < request->to))
        request->to = request->from.addSecs(kDefaultSpanSeconds);
    const QDateTime limit = nowUtc().addSecs(-kLiveEdgeSeconds);
    if (limit < request->to)
        request->to = limit;
    if (!(request->from < request->to))
        request->to = request->from.addSecs(kMinimumSpanSeconds);
}

// After an archive 404: false when the server's ranges show no recording at
// the start; otherwise the end is cut to the latest recording when earlier.
bool fitToRanges(const Server &server, const QString &id, Request *request,
                 const std::atomic<bool> *cancel)
{
    const QJsonDocument ranges =
        getJson(server, QStringLiteral("/getarchiveranges?cameraid=") + VendorHttp::encoded(id),
                nullptr, cancel, nullptr);
    bool covered = false;
    QDateTime latestEnd;
    for (const QJsonValue &element : ranges.object().value(QLatin1String("ranges")).toArray()) {
        const QJsonObject range = element.toObject();
        const QDateTime start =
            QDateTime::fromSecsSinceEpoch(rangeSeconds(range.value(kFrom)), Qt::UTC);
        const QDateTime end =
            QDateTime::fromSecsSinceEpoch(rangeSeconds(range.value(kTo)), Qt::UTC);
        if (start <= request->from && request->from < end)
            covered = true;
        if (request->from < end && (!latestEnd.isValid() || latestEnd < end))
            latestEnd = end;
    }
    if (!ranges.isNull() && !covered)
        return false;
    if (latestEnd.isValid() && latestEnd < request->to)
        request->to = latestEnd;
    return true;
}

// The reply's address text when it is an absolute network address with a
// host; anything else (a bare path would open as a local file) counts as none.
QString addressOf(const QJsonDocument &reply)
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

QString noAddressText(bool archive, int status, const QString &apiError)
{
    if (status == kStatusNotFound)
        return archive ? tr("Сервер ЕЦХД: нет записи за этот период (404)")
                       : tr("Сервер ЕЦХД: камера не найдена (404)");
    if (!apiError.isEmpty())
        return apiError;
    return archive ? tr("Сервер ЕЦХД не выдал адрес архива за этот период")
                   : tr("Сервер ЕЦХД не выдал адрес потока");
}

// The device's credentials go only to the API's own host: the reply may
// name any host, and it must not receive them.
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
    address.setUserName(server.user, QUrl::DecodedMode);
    address.setPassword(server.password, QUrl::DecodedMode);
    return address.toString(QUrl::FullyEncoded);
}

// The second stream of a server that serves it at "/live/<camera>/1"; other
// paths stay as they are.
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

} // namespace

bool Echd::isServer(const DeviceInfo &device)
{
    return device.vendor == QLatin1String("echd");
}

bool Echd::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("echd://"));
}

QString Echd::liveUrl(const DeviceInfo &device, int channel, bool main)
{
    QUrlQuery query;
    if (!main)
        query.addQueryItem(QStringLiteral("stream"), QStringLiteral("sub"));
    return pseudo(device, QStringLiteral("/live/%1").arg(channel), query);
}

QString Echd::archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                         const QDateTime &to)
{
    QUrlQuery query;
    query.addQueryItem(kFrom, QString::number(from.toSecsSinceEpoch()));
    query.addQueryItem(kTo, QString::number(to.toSecsSinceEpoch()));
    return pseudo(device, QStringLiteral("/archive/%1").arg(channel), query);
}

QString Echd::resolve(const QString &url, QString *error, const std::atomic<bool> *cancel)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    const QUrlQuery query(parsed);
    Server server;
    server.host = parsed.host(QUrl::FullyDecoded);
    server.port = parsed.port(kDefaultPort);
    server.user = parsed.userName(QUrl::FullyDecoded);
    server.password = parsed.password(QUrl::FullyDecoded);

    const QStringList parts = parsed.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() != kPathParts) {
        if (error)
            *error = tr("ЕЦХД: неверный адрес потока");
        return QString();
    }
    Request request;
    request.archive = parts.at(0) == QLatin1String("archive");
    request.channel = parts.at(1).toInt();
    if (request.archive)
        clampInterval(&request, query);

    QString id = cameraId(server, request.channel, error, cancel, false);
    if (id.isEmpty())
        return QString();
    QString apiError;
    int status = 0;
    QJsonDocument reply = getJson(server, request.path(id), &apiError, cancel, &status);
    if (status == kStatusNotFound && !(cancel && cancel->load())) {
        // The server may have renumbered its cameras, or has nothing then.
        id = cameraId(server, request.channel, error, cancel, true);
        if (id.isEmpty())
            return QString();
        if (request.archive && !fitToRanges(server, id, &request, cancel)) {
            if (error)
                *error = tr("Нет записи с этого момента");
            return QString();
        }
        apiError.clear();
        reply = getJson(server, request.path(id), &apiError, cancel, &status);
    }

    QString address = addressOf(reply);
    if (address.isEmpty()) {
        if (error)
            *error = noAddressText(request.archive, status, apiError);
        return QString();
    }
    address = withCredentials(address, server);
    if (request.archive)
        return address + QStringLiteral("#npt=0&clock=") + request.from.toString(kClockTime) +
               QLatin1Char('Z');
    if (query.queryItemValue(QStringLiteral("stream")) == QLatin1String("sub"))
        address = withSubPath(address);
    return address;
}

QVector<QPair<QDateTime, QDateTime>> Echd::recordedDay(const DeviceInfo &device, int channel,
                                                       const QDate &day, QString *error,
                                                       const std::atomic<bool> *cancel)
{
    const Server server = serverOf(device);
    const QString id = cameraId(server, channel, error, cancel, false);
    if (id.isEmpty())
        return {};
    return clipToDay(
        getJson(server, QStringLiteral("/getarchiveranges?cameraid=") + VendorHttp::encoded(id),
                error, cancel, nullptr),
        day);
}
