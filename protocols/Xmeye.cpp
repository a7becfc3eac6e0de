// XMeye identification, recorded day and archive addresses over DVRIP.
#include "protocols/Xmeye.h"

#include "protocols/PseudoUrl.h"
#include "protocols/XmeyeFiles.h"

#include <QJsonArray>
#include <QSet>
#include <QUrlQuery>

#include <climits>

namespace {

constexpr quint16 kSystemInfo = 1020;
constexpr quint16 kChannelTitle = 1048;
constexpr quint16 kFileQuery = 1440;
constexpr int kPageSize = 64;
constexpr int kMaxPages = 40;

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// "VideoInChannel" + "DigChannel" without overflow on absurd values.
int channelSum(const QJsonObject &info)
{
    const qint64 sum = qint64(info.value(QStringLiteral("VideoInChannel")).toInt()) +
                       qint64(info.value(QStringLiteral("DigChannel")).toInt());
    return int(qBound<qint64>(0, sum, INT_MAX));
}

} // namespace

namespace Xmeye {

const char kTimeFmt[] = "yyyy-MM-dd HH:mm:ss";

bool isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("xmeye://"));
}

QString archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                   const QDateTime &to)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), QString::number(from.toSecsSinceEpoch()));
    query.addQueryItem(QStringLiteral("to"), QString::number(to.toSecsSinceEpoch()));
    return PseudoUrl::build(QStringLiteral("xmeye"), device, device.port > 0 ? device.port : kPort,
                            QStringLiteral("/archive/%1").arg(channel), query);
}

Info probe(const QString &host, int port, const QString &user, const QString &password,
           const std::atomic<bool> *cancel)
{
    Info info;
    Connection connection;
    QJsonObject login;
    if (!connection.open(host, port, cancel, &info.error) ||
        !connection.login(user, password, cancel, &info.error, &login))
        return info;

    const QJsonValue spaced = login.value(QStringLiteral("DeviceType "));
    const QJsonValue plain = login.value(QStringLiteral("DeviceType"));
    info.deviceType = spaced.isString() ? spaced.toString() : plain.toString();
    info.channels = login.value(QStringLiteral("ChannelNum")).toInt();

    // Refused answers leave their fields empty: not judged by okRet.
    const QString sid = connection.sid();
    const QJsonObject system = connection
                                   .command(kSystemInfo,
                                            {{QStringLiteral("Name"), QStringLiteral("SystemInfo")},
                                             {QStringLiteral("SessionID"), sid}},
                                            cancel, kCommandTimeoutMs)
                                   .value(QStringLiteral("SystemInfo"))
                                   .toObject();
    info.hardware = text(system, "HardWare");
    const QJsonValue model = system.value(QStringLiteral("DeviceModel"));
    info.model = model.isString() ? model.toString() : info.hardware;
    info.serial = text(system, "SerialNo");
    info.firmware = text(system, "SoftWareVersion");
    if (info.channels < 1)
        info.channels = channelSum(system);

    const QJsonArray titles =
        connection
            .command(kChannelTitle,
                     {{QStringLiteral("Name"), QStringLiteral("ChannelTitle")},
                      {QStringLiteral("SessionID"), sid}},
                     cancel, kCommandTimeoutMs)
            .value(QStringLiteral("ChannelTitle"))
            .toArray();
    for (const QJsonValue &title : titles)
        info.titles.append(title.toString());
    if (info.channels < 1)
        info.channels = qMax(1, info.titles.size());
    info.ok = true;
    return info;
}

QJsonObject fileQuery(const QString &sid, int channel, const QString &begin, const QString &end)
{
    return {{QStringLiteral("Name"), QStringLiteral("OPFileQuery")},
            {QStringLiteral("SessionID"), sid},
            {QStringLiteral("OPFileQuery"),
             QJsonObject{{QStringLiteral("BeginTime"), begin},
                         {QStringLiteral("Channel"), channel - 1},
                         {QStringLiteral("DriverTypeMask"), QStringLiteral("0x0000FFFF")},
                         {QStringLiteral("EndTime"), end},
                         {QStringLiteral("Event"), QStringLiteral("*")},
                         {QStringLiteral("StreamType"), QStringLiteral("0x00000000")},
                         {QStringLiteral("Type"), QStringLiteral("h264")}}}};
}

QVector<QPair<QDateTime, QDateTime>> recordedDay(const DeviceInfo &device, int channel,
                                                 const QDate &day, QString *error,
                                                 const std::atomic<bool> *cancel)
{
    QVector<QPair<QDateTime, QDateTime>> found;
    QString why;
    Connection connection;
    if (!connection.open(device.host, device.port > 0 ? device.port : kPort, cancel, &why) ||
        !connection.login(device.user, device.password, cancel, &why)) {
        if (error)
            *error = why;
        return found;
    }
    const QString format = QLatin1String(kTimeFmt);
    QString begin = QDateTime(day, QTime(0, 0)).toString(format);
    const QString end = QDateTime(day, QTime(23, 59, 59)).toString(format);
    QSet<QString> seen;
    for (int page = 0; page < kMaxPages && !(cancel && cancel->load()); ++page) {
        const QJsonObject reply =
            connection.command(kFileQuery, fileQuery(connection.sid(), channel, begin, end), cancel,
                               kCommandTimeoutMs);
        if (!okRet(reply))
            break;
        const FilePage files = readFilePage(reply, &seen);
        found += files.intervals;
        if (files.files < kPageSize || files.intervals.isEmpty())
            break;
        begin = files.lastBegin;
    }
    return found;
}

} // namespace Xmeye
