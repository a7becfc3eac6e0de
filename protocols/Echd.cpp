#include "protocols/Echd.h"

#include "protocols/EchdApi.h"
#include "protocols/PseudoUrl.h"
#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

using namespace Echd::Api;

namespace {

const QString kFrom = QStringLiteral("from");
const QString kTo = QStringLiteral("to");
const QString kClockTime = QStringLiteral("yyyyMMddTHHmmss");
constexpr int kStatusNotFound = 404;

QString tr(const char *text)
{
    return QCoreApplication::translate("Echd", text);
}

QString pseudo(const DeviceInfo &device, const QString &path, const QUrlQuery &query)
{
    const int port = device.httpPort > 0 ? device.httpPort : kDefaultPort;
    return PseudoUrl::build(QStringLiteral("echd"), device, port, path, query);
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
    Request request = readPseudo(url);
    if (!request.valid) {
        if (error)
            *error = tr("ЕЦХД: неверный адрес потока");
        return QString();
    }
    const Server &server = request.server;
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

    QString address = streamAddress(reply);
    if (address.isEmpty()) {
        if (error)
            *error = noAddressText(request.archive, status, apiError);
        return QString();
    }
    address = withCredentials(address, server);
    if (request.archive)
        return address + QStringLiteral("#npt=0&clock=") + request.from.toString(kClockTime) +
               QLatin1Char('Z');
    if (request.sub)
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
