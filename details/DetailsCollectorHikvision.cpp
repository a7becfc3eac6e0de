// The Hikvision ISAPI branch of DetailsCollector: identity, state, analog and
// IP channels with their stream formats, network, service ports, clock and
// NTP.

#include "core/ChannelRange.h"
#include "details/DetailsCollector.h"
#include "details/DetailsReply.h"
#include "protocols/DeviceHttp.h"

#include <QMap>
#include <QSet>

#include <algorithm>
#include <limits>
#include <memory>

using namespace DetailsReply;

namespace {

constexpr int kOk = 200;
constexpr int kUnauthorized = 401;
constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerMinute = 60;
constexpr int kStreamIdBase = 100;  // 101: channel 1, stream 1
constexpr double kFpsScale = 100.0; // a frame rate of 2500 means 25
constexpr int kMainStream = 1;
constexpr int kSubStream = 2;
// How much of a list reply is read: more than a device has, so that a huge
// answer costs no more than a real one.
constexpr int kMaxStreams = 4 * kMaxChannels; // main, sub, third, transcoded

// What the queued handlers learn for the IP-channel numbering.
struct HikChannels {
    QSet<int> analogInputs;
    QSet<int> streamChannels;
    QMap<int, int> proxyNumbers; // InputProxy id -> channel number
};

Record rootRecord(const QByteArray &body)
{
    const QVector<Record> records = xmlRecords(body, QString());
    return records.isEmpty() ? Record() : records.first();
}

QString upTimeText(qint64 seconds)
{
    const qint64 hours = (seconds % kSecondsPerDay) / kSecondsPerHour;
    const qint64 minutes = (seconds % kSecondsPerHour) / kSecondsPerMinute;
    if (seconds < kSecondsPerDay)
        return DetailsCollector::tr("%1 ч %2 мин").arg(seconds / kSecondsPerHour).arg(minutes);
    return DetailsCollector::tr("%1 д %2 ч %3 мин")
        .arg(seconds / kSecondsPerDay)
        .arg(hours)
        .arg(minutes);
}

StreamFormat streamFormat(const Record &record)
{
    StreamFormat format;
    format.codec = bySuffix(record, QStringLiteral("Video/videoCodecType"));
    format.width = toInt(bySuffix(record, QStringLiteral("Video/videoResolutionWidth")));
    format.height = toInt(bySuffix(record, QStringLiteral("Video/videoResolutionHeight")));
    format.fps = toDouble(bySuffix(record, QStringLiteral("Video/maxFrameRate")));
    if (format.fps >= kFpsScale)
        format.fps /= kFpsScale;
    format.rateControl =
        bySuffix(record, QStringLiteral("Video/videoQualityControlType")).toUpper();
    const int constant = toInt(bySuffix(record, QStringLiteral("Video/constantBitRate")));
    if (format.rateControl == QLatin1String("CBR")) {
        format.kbps = constant;
    } else {
        format.kbps = toInt(bySuffix(record, QStringLiteral("Video/vbrUpperCap")));
        if (format.kbps == 0)
            format.kbps = constant;
    }
    if (isTrue(bySuffix(record, QStringLiteral("Audio/enabled"))))
        format.audio = bySuffix(record, QStringLiteral("Audio/audioCompressionType"));
    return format;
}

bool isEmptyFormat(const StreamFormat &format)
{
    return format.codec.isEmpty() && format.width <= 0;
}

// "host[:port]" unless the port is empty or "0".
QString withPort(const QString &host, const QString &port)
{
    if (port.isEmpty() || port == QLatin1String("0"))
        return host;
    return host + QLatin1Char(':') + port;
}

} // namespace

void DetailsCollector::hikvision()
{
    emit progress(tr("Опрос Hikvision ISAPI…"));
    get(QStringLiteral("/ISAPI/System/deviceInfo"),
        [this](int status, const QByteArray &body) { hikIdentity(status, body); });
}

void DetailsCollector::hikIdentity(int status, const QByteArray &body)
{
    if (status != kOk || !body.contains("<DeviceInfo")) {
        apiFailures
            << (status == kUnauthorized
                    ? tr("Hikvision ISAPI: неверный логин/пароль")
                    : tr("Hikvision ISAPI недоступен (%1)").arg(DeviceHttp::statusText(status)));
        tryNext();
        return;
    }
    details.source = QStringLiteral("Hikvision ISAPI");
    const Record r = rootRecord(body);
    auto value = [&r](const char *key) { return r.value(QLatin1String(key)); };
    const QString maker = value("manufacturer");
    add(details.info, tr("Производитель"), maker.isEmpty() ? QStringLiteral("Hikvision") : maker);
    add(details.info, tr("Модель"), value("model"));
    add(details.info, tr("Тип"), value("deviceType"));
    add(details.info, tr("Имя устройства"), value("deviceName"));
    add(details.info, tr("Серийный номер"), value("serialNumber"));
    add(details.info, tr("MAC-адрес"), value("macAddress"));
    add(details.info, tr("Прошивка"),
        withDate(value("firmwareVersion"), value("firmwareReleasedDate")));
    add(details.info, tr("Версия кодера"),
        withDate(value("encoderVersion"), value("encoderReleasedDate")));
    add(details.info, tr("Загрузчик"), withDate(value("bootVersion"), value("bootReleasedDate")));
    add(details.info, tr("Аппаратная версия"), value("hardwareVersion"));
    add(details.info, tr("ID устройства"), value("deviceID"));
    add(details.info, tr("Аналоговых каналов"), value("analogChannelNum"));
    add(details.info, tr("IP-каналов"), value("digitalChannelNum"));
    emit progress(tr("Hikvision: состояние, каналы, диски…"));
    hikQueue();
    next();
}

void DetailsCollector::hikQueue()
{
    auto known = std::make_shared<HikChannels>();

    step(QStringLiteral("/ISAPI/System/status"), [this](int status, const QByteArray &body) {
        if (status != kOk)
            return;
        const Record r = rootRecord(body);
        const qint64 upTime = toInt64(r.value(QStringLiteral("deviceUpTime")));
        if (upTime > 0)
            add(details.status, tr("Время работы"), upTimeText(upTime));
        if (r.contains(QStringLiteral("cpuUtilization")))
            add(details.status, tr("Загрузка процессора"),
                r.value(QStringLiteral("cpuUtilization")) + QStringLiteral(" %"));
        const qint64 used = toInt64(r.value(QStringLiteral("memoryUsage")));
        const qint64 available = toInt64(r.value(QStringLiteral("memoryAvailable")));
        if (used > 0) {
            const bool withTotal =
                available > 0 && available <= std::numeric_limits<qint64>::max() - used;
            add(details.status, tr("Память"),
                withTotal
                    ? tr("занято %1 из %2").arg(formatSizeMB(used), formatSizeMB(used + available))
                    : tr("занято %1").arg(formatSizeMB(used)));
        }
    });

    step(QStringLiteral("/ISAPI/System/Video/inputs/channels"),
         [this, known](int status, const QByteArray &body) {
             if (status != kOk)
                 return;
             for (const Record &r :
                  xmlRecords(body, QStringLiteral("VideoInputChannel"), kMaxChannels)) {
                 const int id = toInt(r.value(QStringLiteral("id")));
                 if (id <= 0)
                     continue;
                 known->analogInputs.insert(id);
                 ChannelDetail &channel = chan(id);
                 channel.address = tr("Аналоговый вход");
                 if (channel.name.isEmpty())
                     channel.name = r.value(QStringLiteral("name"));
                 const QString signal = r.value(QStringLiteral("resDesc"));
                 if (signal.isEmpty())
                     continue;
                 if (signal.contains(QLatin1String("NO VIDEO"), Qt::CaseInsensitive)) {
                     channel.online = 0;
                     channel.state = tr("Нет видеосигнала");
                 } else {
                     channel.online = 1;
                     channel.state = tr("Сигнал %1").arg(signal);
                 }
             }
         });

    auto streams = [this, known](int status, const QByteArray &body) {
        if (status != kOk)
            return;
        for (const Record &r : xmlRecords(body, QStringLiteral("StreamingChannel"), kMaxStreams)) {
            const int id = toInt(r.value(QStringLiteral("id")));
            if (id < kStreamIdBase)
                continue;
            const int number = id / kStreamIdBase;
            const int kind = id % kStreamIdBase;
            known->streamChannels.insert(number);
            ChannelDetail &channel = chan(number);
            if (channel.name.isEmpty())
                channel.name = r.value(QStringLiteral("channelName"));
            StreamFormat *target = kind == kMainStream  ? &channel.main
                                   : kind == kSubStream ? &channel.sub
                                                        : nullptr;
            if (target && isEmptyFormat(*target))
                *target = streamFormat(r);
        }
    };
    step(QStringLiteral("/ISAPI/Streaming/channels"), streams);
    step(QStringLiteral("/ISAPI/ContentMgmt/StreamingProxy/channels"), streams);

    step(QStringLiteral("/ISAPI/ContentMgmt/InputProxy/channels"),
         [this, known](int status, const QByteArray &body) {
             if (status != kOk)
                 return;
             const QVector<Record> records =
                 xmlRecords(body, QStringLiteral("InputProxyChannel"), kMaxChannels);
             QList<int> free;
             for (int number : qAsConst(known->streamChannels)) {
                 if (!known->analogInputs.contains(number))
                     free << number;
             }
             std::sort(free.begin(), free.end());
             QList<int> ids;
             for (const Record &r : records)
                 ids << toInt(r.value(QStringLiteral("id")));
             std::sort(ids.begin(), ids.end());
             const int analog = known->analogInputs.size();
             for (int i = 0; i < ids.size(); ++i) {
                 const int id = ids.at(i);
                 int number = id;
                 if (analog > 0) {
                     if (free.size() > i)
                         number = free.at(i);
                     else if (id <= analog)
                         number = id <= std::numeric_limits<int>::max() - analog ? id + analog : id;
                 }
                 known->proxyNumbers.insert(id, number);
             }
             for (const Record &r : records) {
                 const int id = toInt(r.value(QStringLiteral("id")));
                 ChannelDetail &channel = chan(known->proxyNumbers.value(id, id));
                 const QString name = r.value(QStringLiteral("name"));
                 if (!name.isEmpty())
                     channel.name = name;
                 const QString ip = r.value(QStringLiteral("ipAddress"));
                 channel.address = withPort(ip.isEmpty() ? r.value(QStringLiteral("hostName")) : ip,
                                            r.value(QStringLiteral("managePortNo")));
                 channel.protocol = r.value(QStringLiteral("proxyProtocol"));
                 channel.model = r.value(QStringLiteral("model"));
             }
         });

    step(QStringLiteral("/ISAPI/ContentMgmt/InputProxy/channels/status"),
         [this, known](int status, const QByteArray &body) {
             if (status != kOk)
                 return;
             for (const Record &r :
                  xmlRecords(body, QStringLiteral("InputProxyChannelStatus"), kMaxChannels)) {
                 const int id = toInt(r.value(QStringLiteral("id")));
                 ChannelDetail &channel = chan(known->proxyNumbers.value(id, id));
                 if (r.contains(QStringLiteral("online"))) {
                     const bool online = isTrue(r.value(QStringLiteral("online")));
                     channel.online = online ? 1 : 0;
                     const QString reason = r.value(QStringLiteral("chanDetectResult"));
                     channel.state = online             ? tr("В сети")
                                     : reason.isEmpty() ? tr("Нет связи")
                                                        : tr("Нет связи (%1)").arg(reason);
                 }
                 if (channel.address.isEmpty())
                     channel.address = r.value(QStringLiteral("ipAddress"));
             }
         });

    step(QStringLiteral("/ISAPI/System/Network/interfaces"), [this](int status,
                                                                    const QByteArray &body) {
        if (status != kOk) {
            noteFail(tr("Сеть"), status);
            return;
        }
        const QVector<Record> interfaces =
            xmlRecords(body, QStringLiteral("NetworkInterface"), kMaxListed);
        for (const Record &r : interfaces) {
            const QString prefix = interfaces.size() >= 2
                                       ? QStringLiteral("[%1] ").arg(r.value(QStringLiteral("id")))
                                       : QString();
            QString address = bySuffix(r, QStringLiteral("IPAddress/ipAddress"));
            const QString type = bySuffix(r, QStringLiteral("IPAddress/addressingType"));
            if (!type.isEmpty())
                address += QStringLiteral(" (%1)").arg(
                    type == QLatin1String("dynamic") ? QStringLiteral("DHCP") : tr("статический"));
            add(details.network, prefix + tr("IP-адрес"), address);
            add(details.network, prefix + tr("Маска"),
                bySuffix(r, QStringLiteral("IPAddress/subnetMask")));
            add(details.network, prefix + tr("Шлюз"),
                bySuffix(r, QStringLiteral("DefaultGateway/ipAddress")));
            QStringList dns;
            for (const char *key : {"PrimaryDNS/ipAddress", "SecondaryDNS/ipAddress"}) {
                const QString server = bySuffix(r, QLatin1String(key));
                if (!server.trimmed().isEmpty())
                    dns << server;
            }
            add(details.network, prefix + QStringLiteral("DNS"), dns.join(QStringLiteral(", ")));
            add(details.network, prefix + tr("MAC-адрес"),
                bySuffix(r, QStringLiteral("Link/MACAddress")));
            const QString speed = bySuffix(r, QStringLiteral("Link/speed"));
            if (toInt(speed) > 0)
                add(details.network, prefix + tr("Скорость порта"), tr("%1 Мбит/с").arg(speed));
            add(details.network, prefix + QStringLiteral("MTU"),
                bySuffix(r, QStringLiteral("Link/MTU")));
        }
    });

    step(QStringLiteral("/ISAPI/Security/adminAccesses"),
         [this](int status, const QByteArray &body) {
             if (status != kOk)
                 return;
             QStringList ports;
             for (const Record &r :
                  xmlRecords(body, QStringLiteral("AdminAccessProtocol"), kMaxListed)) {
                 if (r.value(QStringLiteral("enabled")) == QLatin1String("false"))
                     continue;
                 ports << QStringLiteral("%1 %2").arg(r.value(QStringLiteral("protocol")),
                                                      r.value(QStringLiteral("portNo")));
             }
             add(details.network, tr("Порты служб"), ports.join(QStringLiteral(", ")));
         });

    step(QStringLiteral("/ISAPI/System/time"), [this](int status, const QByteArray &body) {
        if (status != kOk) {
            noteFail(tr("Время"), status);
            return;
        }
        const Record r = rootRecord(body);
        const QString mode = r.value(QStringLiteral("timeMode"));
        add(details.time, tr("Синхронизация"),
            mode.compare(QLatin1String("NTP"), Qt::CaseInsensitive) == 0      ? tr("по NTP")
            : mode.compare(QLatin1String("manual"), Qt::CaseInsensitive) == 0 ? tr("вручную")
                                                                              : mode);
        const QString local = r.value(QStringLiteral("localTime"));
        add(details.time, tr("Время устройства"), local);
        add(details.time, tr("Часовой пояс"), r.value(QStringLiteral("timeZone")));
        checkClock(QDateTime::fromString(local, Qt::ISODate));
    });

    step(QStringLiteral("/ISAPI/System/time/ntpServers"), [this](int status,
                                                                 const QByteArray &body) {
        if (status != kOk) {
            noteFail(QStringLiteral("NTP"), status);
            return;
        }
        for (const Record &r : xmlRecords(body, QStringLiteral("NTPServer"), kMaxListed)) {
            const QString hostName = r.value(QStringLiteral("hostName"));
            const QString ip = r.value(QStringLiteral("ipAddress"));
            QString server =
                r.value(QStringLiteral("addressingFormatType")) == QLatin1String("hostname")
                    ? hostName
                    : ip;
            if (server.isEmpty())
                server = hostName.isEmpty() ? ip : hostName;
            const QString port = r.value(QStringLiteral("portNo"));
            add(details.time, tr("NTP-сервер"),
                port.isEmpty() || port == QLatin1String("123") ? server
                                                               : server + QLatin1Char(':') + port);
            const QString interval = r.value(QStringLiteral("synchronizeInterval"));
            if (toInt(interval) > 0)
                add(details.time, tr("Интервал синхронизации"), tr("%1 мин").arg(interval));
        }
    });

    hikDisks();
}
