// The ONVIF branch of DetailsCollector: identity, clock, network, NTP and the
// stream formats of each video source from the device and media services.

#include "details/DetailsCollector.h"
#include "details/DetailsReply.h"
#include "protocols/OnvifClient.h"

#include <QDate>
#include <QHash>
#include <QTime>
#include <QUrl>

#include <algorithm>
#include <memory>

using namespace DetailsReply;

namespace {

// How much of a list reply is read: more than a device has, so that a huge
// answer costs no more than a real one. A device keeps a few profiles per
// video source; 1024 covers a 256-channel recorder four times over.
constexpr int kMaxProfiles = 1024;

const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMediaNs = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
const QString kMedia2Ns = QStringLiteral("http://www.onvif.org/ver20/media/wsdl");

QString deviceBody(const QString &operation, const QString &content = QString())
{
    if (content.isEmpty())
        return QStringLiteral("<%1 xmlns=\"%2\"/>").arg(operation, kDeviceNs);
    return QStringLiteral("<%1 xmlns=\"%2\">%3</%1>").arg(operation, kDeviceNs, content);
}

Record firstRecord(const QByteArray &body, const QString &element)
{
    const QVector<Record> records = xmlRecords(body, element);
    return records.isEmpty() ? Record() : records.first();
}

// The date and time written under prefix ("LocalDateTime/"); an invalid
// date when the date is not one.
QPair<QDate, QTime> reportedTime(const Record &record, const QString &prefix)
{
    auto part = [&](const char *path) {
        return toInt(bySuffix(record, prefix + QLatin1String(path)));
    };
    const QDate date(part("Date/Year"), part("Date/Month"), part("Date/Day"));
    const QTime time(part("Time/Hour"), part("Time/Minute"), part("Time/Second"));
    return {date, time.isValid() ? time : QTime(0, 0)};
}

// The media services the device lists; shared by the GetServices handler
// and the profile task.
struct MediaUrls {
    QString media1;
    QString media2;
};

struct ProfileNames {
    QString videoEncoder;
    QString audioEncoder;
    QString videoSource;
};

StreamFormat profileFormat(const Record &profile, const ProfileNames &names)
{
    const QString v = names.videoEncoder;
    StreamFormat format;
    const QString encoding = bySuffix(profile, v + QStringLiteral("/Encoding"));
    format.codec = encoding == QLatin1String("H264")   ? QStringLiteral("H.264")
                   : encoding == QLatin1String("H265") ? QStringLiteral("H.265")
                                                       : encoding;
    format.width = toInt(bySuffix(profile, v + QStringLiteral("/Resolution/Width")));
    format.height = toInt(bySuffix(profile, v + QStringLiteral("/Resolution/Height")));
    format.fps = toDouble(bySuffix(profile, v + QStringLiteral("/RateControl/FrameRateLimit")));
    format.kbps = toInt(bySuffix(profile, v + QStringLiteral("/RateControl/BitrateLimit")));
    const QString constant = bySuffix(profile, v + QStringLiteral("/RateControl@ConstantBitRate"));
    if (!constant.isEmpty())
        format.rateControl =
            constant == QLatin1String("true") ? QStringLiteral("CBR") : QStringLiteral("VBR");
    format.audio = bySuffix(profile, names.audioEncoder + QStringLiteral("/Encoding"));
    return format;
}

qint64 area(const StreamFormat &format)
{
    return qint64(format.width) * format.height;
}

// The formats of each video source of a GetProfiles reply, the sources in
// the order they first appear, each one's formats largest picture first
// (in profile order among equal ones). Profiles without a video encoder are
// left out. Linear in the profiles, of which at most kMaxProfiles are read.
QVector<QVector<StreamFormat>> sourceFormats(const QByteArray &reply, const ProfileNames &names)
{
    QHash<QString, int> indexOf;
    QVector<QVector<StreamFormat>> sources;
    for (const Record &profile : xmlRecords(reply, QStringLiteral("Profiles"), kMaxProfiles)) {
        const StreamFormat format = profileFormat(profile, names);
        if (format.codec.isEmpty() && format.width <= 0)
            continue;
        QString source = bySuffix(profile, names.videoSource + QStringLiteral("/SourceToken"));
        if (source.isEmpty())
            source = profile.value(QStringLiteral("@token"));
        auto found = indexOf.constFind(source);
        if (found == indexOf.constEnd()) {
            found = indexOf.insert(source, sources.size());
            sources.append(QVector<StreamFormat>());
        }
        sources[found.value()].append(format);
    }
    for (QVector<StreamFormat> &formats : sources)
        std::stable_sort(
            formats.begin(), formats.end(),
            [](const StreamFormat &a, const StreamFormat &b) { return area(a) > area(b); });
    return sources;
}

} // namespace

void DetailsCollector::onvif()
{
    emit progress(tr("Опрос ONVIF…"));
    if (!onvifClient)
        onvifClient = new OnvifClient(this);
    onvifClient->setTarget(device.host, device.httpPort, device.user, device.password);
    link.clock([this](const QByteArray &clock) {
        link.call(deviceServiceUrl(), deviceBody(QStringLiteral("GetDeviceInformation")),
                  [this, clock](bool ok, const QByteArray &body, const QString &error) {
                      onvifIdentity(ok, body, error, clock);
                  });
    });
}

void DetailsCollector::onvifIdentity(bool ok, const QByteArray &body, const QString &error,
                                     const QByteArray &clock)
{
    // Any web server answers a POST: only a real GetDeviceInformation reply
    // makes the device an ONVIF one, so the other interfaces still get tried.
    const QVector<Record> identity =
        ok ? xmlRecords(body, QStringLiteral("GetDeviceInformationResponse")) : QVector<Record>();
    if (identity.isEmpty()) {
        apiFailures
            << QStringLiteral("ONVIF: %1").arg(!ok && !error.isEmpty() ? error : tr("нет ответа"));
        tryNext();
        return;
    }
    details.source = QStringLiteral("ONVIF");
    const Record &record = identity.first();
    add(details.info, tr("Производитель"), record.value(QStringLiteral("Manufacturer")));
    add(details.info, tr("Модель"), record.value(QStringLiteral("Model")));
    add(details.info, tr("Серийный номер"), record.value(QStringLiteral("SerialNumber")));
    add(details.info, tr("Прошивка"), record.value(QStringLiteral("FirmwareVersion")));
    add(details.info, tr("Аппаратный ID"), record.value(QStringLiteral("HardwareId")));
    if (!clock.isEmpty())
        onvifTimeRows(clock);
    onvifQueue();
    details.notes << tr("Состояние дисков по ONVIF не передаётся — смотрите веб-интерфейс "
                        "устройства");
    next();
}

void DetailsCollector::onvifTimeRows(const QByteArray &clock)
{
    const Record record = firstRecord(clock, QStringLiteral("SystemDateAndTime"));
    const QString type = record.value(QStringLiteral("DateTimeType"));
    add(details.time, tr("Синхронизация"),
        type == QLatin1String("NTP")      ? tr("по NTP")
        : type == QLatin1String("Manual") ? tr("вручную")
                                          : type);
    add(details.time, tr("Часовой пояс"), bySuffix(record, QStringLiteral("TimeZone/TZ")));
    if (record.value(QStringLiteral("DaylightSavings")) == QLatin1String("true"))
        add(details.time, tr("Летнее время"), tr("да"));
    // The device's own local time, shown as it reports it, not converted.
    const QPair<QDate, QTime> local = reportedTime(record, QStringLiteral("LocalDateTime/"));
    if (local.first.isValid())
        add(details.time, tr("Время устройства"),
            local.first.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') +
                local.second.toString(QStringLiteral("HH:mm:ss")));
    const QPair<QDate, QTime> utc = reportedTime(record, QStringLiteral("UTCDateTime/"));
    if (utc.first.isValid())
        checkClock(QDateTime(utc.first, utc.second, Qt::UTC));
}

void DetailsCollector::onvifQueue()
{
    soap(QString(), deviceBody(QStringLiteral("GetHostname")),
         [this](bool ok, const QByteArray &body) {
             if (!ok)
                 return;
             const Record record = firstRecord(body, QStringLiteral("HostnameInformation"));
             // First even when empty: the device answered, with no name.
             details.network.prepend({tr("Имя хоста"), record.value(QStringLiteral("Name"))});
         });
    soap(QString(), deviceBody(QStringLiteral("GetNetworkInterfaces")),
         [this](bool ok, const QByteArray &body) {
             if (!ok)
                 return;
             for (const Record &record :
                  xmlRecords(body, QStringLiteral("NetworkInterfaces"), kMaxListed)) {
                 QString address = bySuffix(record, QStringLiteral("Manual/Address"));
                 QString prefix = bySuffix(record, QStringLiteral("Manual/PrefixLength"));
                 const bool dhcp =
                     bySuffix(record, QStringLiteral("IPv4/Config/DHCP")) == QLatin1String("true");
                 if (dhcp || address.isEmpty()) {
                     const QString fromDhcp = bySuffix(record, QStringLiteral("FromDHCP/Address"));
                     const QString dhcpPrefix =
                         bySuffix(record, QStringLiteral("FromDHCP/PrefixLength"));
                     if (!fromDhcp.isEmpty())
                         address = fromDhcp;
                     if (!dhcpPrefix.isEmpty())
                         prefix = dhcpPrefix;
                 }
                 if (!address.isEmpty()) {
                     QString value = address;
                     if (!prefix.isEmpty())
                         value += QLatin1Char('/') + prefix;
                     value += dhcp ? QStringLiteral(" (DHCP)") : tr(" (статический)");
                     add(details.network, tr("IP-адрес"), value);
                 }
                 add(details.network, tr("MAC-адрес"),
                     bySuffix(record, QStringLiteral("Info/HwAddress")));
                 add(details.network, QStringLiteral("MTU"),
                     bySuffix(record, QStringLiteral("Info/MTU")));
             }
         });
    soap(QString(), deviceBody(QStringLiteral("GetNetworkDefaultGateway")),
         [this](bool ok, const QByteArray &body) {
             if (ok)
                 add(details.network, tr("Шлюз"),
                     firstRecord(body, QStringLiteral("NetworkGateway"))
                         .value(QStringLiteral("IPv4Address")));
         });
    soap(QString(), deviceBody(QStringLiteral("GetDNS")), [this](bool ok, const QByteArray &body) {
        if (ok)
            add(details.network, QStringLiteral("DNS"),
                xmlTexts(body, {QStringLiteral("IPv4Address")}).join(QStringLiteral(", ")));
    });
    soap(QString(), deviceBody(QStringLiteral("GetNetworkProtocols")),
         [this](bool ok, const QByteArray &body) {
             if (!ok)
                 return;
             QStringList entries;
             for (const Record &record :
                  xmlRecords(body, QStringLiteral("NetworkProtocols"), kMaxListed)) {
                 if (record.value(QStringLiteral("Enabled")) == QLatin1String("false"))
                     continue;
                 entries << QStringLiteral("%1 %2").arg(record.value(QStringLiteral("Name")),
                                                        record.value(QStringLiteral("Port")));
             }
             add(details.network, tr("Порты служб"), entries.join(QStringLiteral(", ")));
         });
    soap(QString(), deviceBody(QStringLiteral("GetNTP")), [this](bool ok, const QByteArray &body) {
        if (!ok) {
            details.notes << tr("NTP: устройство не сообщает настройки по ONVIF");
            return;
        }
        const bool fromDhcp =
            firstRecord(body, QStringLiteral("NTPInformation")).value(QStringLiteral("FromDHCP")) ==
            QLatin1String("true");
        QStringList servers;
        for (const QString &server :
             xmlTexts(body,
                      {QStringLiteral("DNSname"), QStringLiteral("IPv4Address"),
                       QStringLiteral("IPv6Address")},
                      {QStringLiteral("NTPManual"), QStringLiteral("NTPFromDHCP")})) {
            if (!servers.contains(server))
                servers << server;
        }
        const QString value = servers.isEmpty() ? tr("не задан")
                                                : servers.join(QStringLiteral(", ")) +
                                                      (fromDhcp ? tr(" (от DHCP)") : QString());
        add(details.time, tr("NTP-сервер"), value);
    });

    auto media = std::make_shared<MediaUrls>();
    soap(QString(),
         deviceBody(QStringLiteral("GetServices"),
                    QStringLiteral("<IncludeCapability>false</IncludeCapability>")),
         [this, media](bool ok, const QByteArray &body) {
             if (!ok)
                 return;
             for (const Record &record : xmlRecords(body, QStringLiteral("Service"), kMaxListed)) {
                 const QString ns = record.value(QStringLiteral("Namespace"));
                 const QString address =
                     onvifClient->fixedUrl(record.value(QStringLiteral("XAddr")));
                 // An address that names no host of the device (broken, or
                 // without a host) is none: the default media address serves.
                 const QUrl parsed(address);
                 if (!parsed.isValid() || parsed.host().isEmpty())
                     continue;
                 if (ns.contains(QLatin1String("ver20/media/wsdl")))
                     media->media2 = address;
                 else if (ns.contains(QLatin1String("ver10/media/wsdl")))
                     media->media1 = address;
             }
         });

    task([this, media] {
        const bool media2 = !media->media2.isEmpty();
        QString url = media2 ? media->media2 : media->media1;
        if (url.isEmpty())
            url = QStringLiteral("http://%1:%2/onvif/media_service")
                      .arg(device.host)
                      .arg(device.httpPort);
        const QString body =
            media2 ? QStringLiteral("<GetProfiles xmlns=\"%1\"><Type>All</Type></GetProfiles>")
                         .arg(kMedia2Ns)
                   : QStringLiteral("<GetProfiles xmlns=\"%1\"/>").arg(kMediaNs);
        const ProfileNames names =
            media2 ? ProfileNames{QStringLiteral("VideoEncoder"), QStringLiteral("AudioEncoder"),
                                  QStringLiteral("VideoSource")}
                   : ProfileNames{QStringLiteral("VideoEncoderConfiguration"),
                                  QStringLiteral("AudioEncoderConfiguration"),
                                  QStringLiteral("VideoSourceConfiguration")};
        link.call(url, body, [this, names](bool ok, const QByteArray &reply, const QString &) {
            if (!ok) {
                details.notes << tr("Форматы потоков: устройство не отдало профили ONVIF");
                next();
                return;
            }
            const QVector<QVector<StreamFormat>> sources = sourceFormats(reply, names);
            for (int i = 0; i < sources.size(); ++i) {
                ChannelDetail &channel = chan(device.firstChannel + i);
                channel.main = sources.at(i).first();
                if (sources.at(i).size() >= 2)
                    channel.sub = sources.at(i).at(1);
            }
            next();
        });
    });
}
