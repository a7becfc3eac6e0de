// The Dahua HTTP API branch of DetailsCollector: identity from magicBox.cgi,
// channel titles, encoder formats, remote cameras and their states, network,
// clock and NTP from key=value replies.

#include "core/ChannelRange.h"
#include "details/DetailsCollector.h"
#include "details/DetailsReply.h"
#include "protocols/DeviceHttp.h"

#include <QMap>
#include <QRegularExpression>

#include <limits>
#include <memory>

using namespace DetailsReply;

namespace {

constexpr int kOk = 200;
constexpr int kUnauthorized = 401;

using Values = QMap<QString, QString>;

// Key patterns, compiled once per process.
const QRegularExpression &titlePattern()
{
    static const QRegularExpression pattern(QStringLiteral("ChannelTitle\\[(\\d+)\\]\\.Name"));
    return pattern;
}

const QRegularExpression &encodePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("Encode\\[(\\d+)\\]\\.(MainFormat|ExtraFormat)\\[0\\]\\.(.+)$"));
    return pattern;
}

const QRegularExpression &cameraPattern()
{
    static const QRegularExpression pattern(QStringLiteral("camera\\[(\\d+)\\]\\.(.+)$"));
    return pattern;
}

const QRegularExpression &statePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("states\\[(\\d+)\\]\\.(channel|connectionState)$"));
    return pattern;
}

const QRegularExpression &interfacePattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^table\\.Network\\.([^.]+)\\.IPAddress$"));
    return pattern;
}

// A device index (counted from 0) of a key such as "ChannelTitle[3]" as a
// channel number; 0 when it does not fit.
int channelOfIndex(const QString &index)
{
    bool ok = false;
    const int value = index.toInt(&ok);
    if (!ok || value < 0 || value == std::numeric_limits<int>::max())
        return 0;
    return value + 1;
}

// A channel index given as a value: not a number reads as 0.
int channelOfValue(const QString &value)
{
    const int index = toInt(value);
    return index == std::numeric_limits<int>::max() ? index : index + 1;
}

// Groups the keys that match pattern by their first capture; the inner key
// is the last capture. A reply makes at most kMaxChannels groups: no device
// has more cameras or encoders.
QMap<int, Values> grouped(const Values &values, const QRegularExpression &pattern)
{
    QMap<int, Values> groups;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const QRegularExpressionMatch match = pattern.match(it.key());
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const int index = match.captured(1).toInt(&ok);
        if (ok && (groups.size() < kMaxChannels || groups.contains(index)))
            groups[index].insert(match.captured(match.lastCapturedIndex()), it.value());
    }
    return groups;
}

StreamFormat encodeFormat(const Values &group)
{
    StreamFormat format;
    format.codec = group.value(QStringLiteral("Video.Compression"));
    format.width = toInt(group.value(QStringLiteral("Video.Width")));
    format.height = toInt(group.value(QStringLiteral("Video.Height")));
    format.fps = toDouble(group.value(QStringLiteral("Video.FPS")));
    format.kbps = toInt(group.value(QStringLiteral("Video.BitRate")));
    format.rateControl = group.value(QStringLiteral("Video.BitRateControl")).toUpper();
    if (group.value(QStringLiteral("AudioEnable")) == QLatin1String("true"))
        format.audio = group.value(QStringLiteral("Audio.Compression"));
    return format;
}

QString magicBox(const char *action)
{
    return QStringLiteral("/cgi-bin/magicBox.cgi?action=") + QLatin1String(action);
}

QString config(const char *name)
{
    return QStringLiteral("/cgi-bin/configManager.cgi?action=getConfig&name=") +
           QLatin1String(name);
}

} // namespace

void DetailsCollector::dahua()
{
    emit progress(tr("Опрос Dahua API…"));
    get(magicBox("getDeviceType"),
        [this](int status, const QByteArray &body) { dahuaIdentity(status, body); });
}

void DetailsCollector::dahuaIdentity(int status, const QByteArray &body)
{
    if (status != kOk || !body.contains("type=")) {
        apiFailures << (status == kUnauthorized
                            ? tr("Dahua API: неверный логин/пароль")
                            : tr("Dahua API недоступен (%1)").arg(DeviceHttp::statusText(status)));
        tryNext();
        return;
    }
    details.source = QStringLiteral("Dahua HTTP API");
    auto identity = std::make_shared<Values>();
    identity->insert(QStringLiteral("model"), kvAll(body).value(QStringLiteral("type")));

    auto keep = [identity](const char *key, const QString &value, bool onlyWhenEmpty) {
        const QString name = QLatin1String(key);
        if (!onlyWhenEmpty || identity->value(name).isEmpty())
            identity->insert(name, value);
    };
    step(magicBox("getVendor"), [keep](int, const QByteArray &reply) {
        keep("vendor", kvAll(reply).value(QStringLiteral("vendor")), false);
    });
    step(magicBox("getSystemInfo"), [identity](int, const QByteArray &reply) {
        const Values values = kvAll(reply);
        for (const char *key :
             {"deviceType", "processor", "serialNumber", "hardwareVersion", "updateSerial"}) {
            const QString value = values.value(QLatin1String(key));
            if (!value.isEmpty())
                identity->insert(QLatin1String(key), value);
        }
    });
    step(magicBox("getSerialNo"), [keep](int, const QByteArray &reply) {
        keep("serialNumber", kvAll(reply).value(QStringLiteral("sn")), true);
    });
    step(magicBox("getMachineName"), [keep](int, const QByteArray &reply) {
        keep("name", kvAll(reply).value(QStringLiteral("name")), false);
    });
    step(magicBox("getDeviceClass"), [keep](int, const QByteArray &reply) {
        keep("class", kvAll(reply).value(QStringLiteral("class")), false);
    });
    step(magicBox("getSoftwareVersion"), [identity](int, const QByteArray &reply) {
        const QString version = kvAll(reply).value(QStringLiteral("version"));
        const int comma = version.indexOf(QLatin1Char(','));
        identity->insert(QStringLiteral("firmware"), comma < 0 ? version : version.left(comma));
        const int build = version.indexOf(QLatin1String("build:"));
        identity->insert(QStringLiteral("build"),
                         build < 0 ? QString() : version.mid(build + 6).trimmed());
    });
    step(magicBox("getHardwareVersion"), [keep](int, const QByteArray &reply) {
        keep("hardwareVersion", kvAll(reply).value(QStringLiteral("version")), true);
    });
    step(magicBox("getProductDefinition"), [identity](int replyStatus, const QByteArray &reply) {
        if (replyStatus != kOk)
            return;
        const Values values = kvAll(reply);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            const QString word = it.key().section(QLatin1Char('.'), -1);
            for (const char *wanted : {"MaxRemoteInputChannels", "VideoInChannel", "MaxHardDiskNum",
                                       "AlarmInChannel", "AlarmOutChannel"}) {
                if (word == QLatin1String(wanted))
                    identity->insert(word, it.value());
            }
        }
    });
    task([this, identity] {
        const Values &id = *identity;
        const QString vendor = id.value(QStringLiteral("vendor"));
        add(details.info, tr("Производитель"),
            vendor.isEmpty() || vendor == QLatin1String("General") ? QStringLiteral("Dahua")
                                                                   : vendor);
        add(details.info, tr("Модель"), id.value(QStringLiteral("model")));
        add(details.info, tr("Тип"),
            nonBlankJoined(
                {id.value(QStringLiteral("class")), id.value(QStringLiteral("deviceType"))},
                QStringLiteral(" / ")));
        add(details.info, tr("Имя устройства"), id.value(QStringLiteral("name")));
        add(details.info, tr("Серийный номер"), id.value(QStringLiteral("serialNumber")));
        add(details.info, tr("Прошивка"),
            withDate(id.value(QStringLiteral("firmware")), id.value(QStringLiteral("build"))));
        add(details.info, tr("Аппаратная версия"), id.value(QStringLiteral("hardwareVersion")));
        add(details.info, tr("Процессор"), id.value(QStringLiteral("processor")));
        add(details.info, tr("Серия обновлений"), id.value(QStringLiteral("updateSerial")));
        add(details.info, tr("Аналоговых входов"), id.value(QStringLiteral("VideoInChannel")));
        add(details.info, tr("IP-каналов (макс.)"),
            id.value(QStringLiteral("MaxRemoteInputChannels")));
        add(details.info, tr("Отсеков для дисков"), id.value(QStringLiteral("MaxHardDiskNum")));
        const QString alarmIn = id.value(QStringLiteral("AlarmInChannel"));
        if (!alarmIn.isEmpty())
            add(details.info, tr("Тревожных входов / выходов"),
                alarmIn + QStringLiteral(" / ") + id.value(QStringLiteral("AlarmOutChannel")));
        next();
    });
    emit progress(tr("Dahua: каналы, диски, сеть…"));
    dahuaQueue();
    next();
}

void DetailsCollector::dahuaQueue()
{
    step(config("ChannelTitle"), [this](int status, const QByteArray &body) {
        if (status != kOk)
            return;
        const Values values = kvAll(body);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            const QRegularExpressionMatch match = titlePattern().match(it.key());
            const int number = match.hasMatch() ? channelOfIndex(match.captured(1)) : 0;
            if (number > 0)
                chan(number).name = it.value();
        }
    });

    step(config("Encode"), [this](int status, const QByteArray &body) {
        if (status != kOk) {
            noteFail(tr("Форматы потоков"), status);
            return;
        }
        // Keyed by encoder index, then by stream kind.
        QMap<int, QMap<QString, Values>> groups;
        const Values values = kvAll(body);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            const QRegularExpressionMatch match = encodePattern().match(it.key());
            bool ok = false;
            const int index = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
            if (ok && (groups.size() < kMaxChannels || groups.contains(index)))
                groups[index][match.captured(2)].insert(match.captured(3), it.value());
        }
        for (auto encoder = groups.constBegin(); encoder != groups.constEnd(); ++encoder) {
            const int number = channelOfIndex(QString::number(encoder.key()));
            if (number <= 0)
                continue;
            for (auto kind = encoder->constBegin(); kind != encoder->constEnd(); ++kind) {
                if (kind->value(QStringLiteral("VideoEnable")) == QLatin1String("false"))
                    continue;
                ChannelDetail &channel = chan(number);
                (kind.key() == QLatin1String("MainFormat") ? channel.main : channel.sub) =
                    encodeFormat(*kind);
            }
        }
    });

    step(QStringLiteral("/cgi-bin/LogicDeviceManager.cgi?action=getCameraAll"),
         [this](int status, const QByteArray &body) {
             if (status != kOk) {
                 // A camera has no remote channels to ask about.
                 if (device.type != QLatin1String("IPC"))
                     noteFail(tr("IP-камеры"), status);
                 return;
             }
             const QMap<int, Values> cameras = grouped(kvAll(body), cameraPattern());
             for (auto it = cameras.constBegin(); it != cameras.constEnd(); ++it) {
                 const Values &camera = *it;
                 const int number = camera.contains(QStringLiteral("Channel"))
                                        ? channelOfValue(camera.value(QStringLiteral("Channel")))
                                        : channelOfIndex(QString::number(it.key()));
                 ChannelDetail &channel = chan(number);
                 const bool local = camera.value(QStringLiteral("Type")) == QLatin1String("Local");
                 const QString address = camera.value(QStringLiteral("DeviceInfo.Address"));
                 if (local || address.isEmpty()) {
                     if (channel.address.isEmpty() && local)
                         channel.address = tr("Аналоговый вход");
                 } else {
                     const QString port = camera.value(QStringLiteral("DeviceInfo.Port"));
                     channel.address = port.isEmpty() || port == QLatin1String("0")
                                           ? address
                                           : address + QLatin1Char(':') + port;
                     channel.protocol = camera.value(QStringLiteral("DeviceInfo.ProtocolType"));
                     channel.model = camera.value(QStringLiteral("DeviceInfo.DeviceType"));
                 }
                 if (camera.value(QStringLiteral("Enable")) == QLatin1String("false")) {
                     channel.online = -1;
                     channel.state = tr("Отключён");
                 }
             }
         });

    step(QStringLiteral(
             "/cgi-bin/LogicDeviceManager.cgi?action=getCameraState&uniqueChannels[0]=-1"),
         [this](int status, const QByteArray &body) {
             if (status != kOk)
                 return;
             const QMap<int, Values> states = grouped(kvAll(body), statePattern());
             for (const Values &state : states) {
                 const QString connection = state.value(QStringLiteral("connectionState"));
                 if (connection.isEmpty())
                     continue;
                 // A missing channel reads as index 0.
                 ChannelDetail &channel =
                     chan(channelOfValue(state.value(QStringLiteral("channel"))));
                 if (channel.state == tr("Отключён"))
                     continue;
                 if (connection == QLatin1String("Connected")) {
                     channel.online = 1;
                     channel.state = tr("В сети");
                 } else if (connection == QLatin1String("Connecting")) {
                     channel.online = -1;
                     channel.state = tr("Подключение…");
                 } else {
                     channel.online = 0;
                     channel.state = tr("Нет связи");
                 }
             }
         });

    dahuaDisks();

    step(config("Network"), [this](int status, const QByteArray &body) {
        if (status != kOk) {
            noteFail(tr("Сеть"), status);
            return;
        }
        const Values v = kvAll(body);
        add(details.network, tr("Имя хоста"), v.value(QStringLiteral("table.Network.Hostname")));
        for (auto it = v.constBegin(); it != v.constEnd(); ++it) {
            const QRegularExpressionMatch match = interfacePattern().match(it.key());
            if (!match.hasMatch() || it.value().isEmpty() || it.value() == QLatin1String("0.0.0.0"))
                continue;
            const QString name = match.captured(1);
            const QString p = QStringLiteral("table.Network.") + name + QLatin1Char('.');
            const QString label = QStringLiteral("[%1] ").arg(name);
            const bool dhcp = v.value(p + QStringLiteral("DhcpEnable")) == QLatin1String("true");
            add(details.network, label + tr("IP-адрес"),
                it.value() + (dhcp ? QStringLiteral(" (DHCP)") : tr(" (статический)")));
            add(details.network, label + tr("Маска"), v.value(p + QStringLiteral("SubnetMask")));
            add(details.network, label + tr("Шлюз"), v.value(p + QStringLiteral("DefaultGateway")));
            add(details.network, label + QStringLiteral("DNS"),
                nonBlankJoined({v.value(p + QStringLiteral("DnsServers[0]")),
                                v.value(p + QStringLiteral("DnsServers[1]"))},
                               QStringLiteral(", ")));
            add(details.network, label + tr("MAC-адрес"),
                v.value(p + QStringLiteral("PhysicalAddress")));
            add(details.network, label + QStringLiteral("MTU"), v.value(p + QStringLiteral("MTU")));
        }
        add(details.network, tr("TCP-порт (SmartPSS)"),
            v.value(QStringLiteral("table.Network.TCPPort")));
        add(details.network, tr("HTTP-порт"), v.value(QStringLiteral("table.Network.HttpPort")));
        add(details.network, tr("RTSP-порт"), v.value(QStringLiteral("table.RTSP.Port")));
    });

    step(QStringLiteral("/cgi-bin/global.cgi?action=getCurrentTime"),
         [this](int status, const QByteArray &body) {
             if (status != kOk)
                 return;
             const QString result = kvAll(body).value(QStringLiteral("result"));
             add(details.time, tr("Время устройства"), result);
             // The device's clock is in the PC's time zone here.
             checkClock(QDateTime::fromString(result, QStringLiteral("yyyy-MM-dd HH:mm:ss")));
         });

    step(config("NTP"), [this](int status, const QByteArray &body) {
        if (status != kOk) {
            noteFail(QStringLiteral("NTP"), status);
            return;
        }
        const Values v = kvAll(body);
        add(details.time, tr("Синхронизация"),
            v.value(QStringLiteral("table.NTP.Enable")) == QLatin1String("true")
                ? tr("по NTP")
                : tr("NTP выключен"));
        const QString port = v.value(QStringLiteral("table.NTP.Port"));
        const QString address = v.value(QStringLiteral("table.NTP.Address"));
        add(details.time, tr("NTP-сервер"),
            port.isEmpty() || port == QLatin1String("123") ? address
                                                           : address + QLatin1Char(':') + port);
        const QString period = v.value(QStringLiteral("table.NTP.UpdatePeriod"));
        if (toInt(period) > 0)
            add(details.time, tr("Интервал синхронизации"), tr("%1 мин").arg(period));
        const QString zone = v.value(QStringLiteral("table.NTP.TimeZoneDesc"));
        add(details.time, tr("Часовой пояс"),
            zone.isEmpty() ? v.value(QStringLiteral("table.NTP.TimeZone")) : zone);
    });
}
