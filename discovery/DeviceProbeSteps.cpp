// DeviceProbe's steps that talk to the device from the GUI thread: Dahua
// CGI, Hikvision ISAPI, EverFocus Live.cgi and ONVIF.

#include "core/ChannelRange.h"
#include "discovery/DeviceProbe.h"
#include "protocols/DeviceHttp.h"
#include "protocols/OnvifClient.h"
#include "protocols/XmlText.h"
#include "protocols/Everfocus.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

constexpr int kOk = 200;
constexpr int kUnauthorized = 401;
constexpr int kHikStreamsPerChannel = 100;
constexpr int kEverfocusTimeoutMs = 5000;
constexpr int kEverfocusMaxChannels = 32;
constexpr int kEverfocusDefaultChannels = 16;

// The rest of the first line "key=..." of a Dahua key=value answer.
QString kv(const QByteArray &body, const QString &key)
{
    const QString prefix = key + QLatin1Char('=');
    for (const QByteArray &raw : body.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

// A reported number as a channel the registry can hold: the decimal text
// divided by divisor, plus offset; 0 when it does not parse or lies beyond
// the channel clamp, so that a hostile count cannot blow up channel loops.
int channelNumber(const QString &text, int divisor, int offset)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok) / divisor + offset;
    return ok && value >= 1 && value <= kMaxChannels ? int(value) : 0;
}

// A reported channel count, clamped to what the registry holds; 0 when it is
// not a decimal number.
int channelCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? int(qBound<qint64>(0, value, kMaxChannels)) : 0;
}

// The RTSP port of the first stream address a device gave, 0 when none is an
// RTSP address: a camera may serve its streams on any port.
int streamRtspPort(const QVector<StreamUris> &streams)
{
    constexpr int kDefaultRtspPort = 554;
    for (const StreamUris &uris : streams) {
        const QUrl url(uris.main.trimmed());
        if (url.isValid() && url.scheme().compare(QLatin1String("rtsp"), Qt::CaseInsensitive) == 0)
            return url.port(kDefaultRtspPort);
    }
    return 0;
}

QUrl everfocusUrl(const QString &host, int port, const QString &path)
{
    QUrl url(QStringLiteral("http://device") + path, QUrl::TolerantMode);
    url.setHost(host);
    url.setPort(port);
    return url;
}

const QRegularExpression &titleRe()
{
    static const QRegularExpression re(QStringLiteral("ChannelTitle\\[(\\d+)\\]\\.Name=(.*)"));
    return re;
}

const QRegularExpression &blockRe()
{
    static const QRegularExpression block(
        QStringLiteral("<InputProxyChannel[^>]*>(.*?)</InputProxyChannel>"),
        QRegularExpression::DotMatchesEverythingOption);
    return block;
}

const QRegularExpression &idRe()
{
    static const QRegularExpression idRe(QStringLiteral("<id>(\\d+)</id>"));
    return idRe;
}

const QRegularExpression &nameRe()
{
    static const QRegularExpression nameRe(QStringLiteral("<name>([^<]*)</name>"));
    return nameRe;
}

const QRegularExpression &digitsRe()
{
    static const QRegularExpression digits(QStringLiteral("^\\d*$"));
    return digits;
}

const QRegularExpression &hex32Re()
{
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-fA-F]{32}$"));
    return hex32;
}

const QRegularExpression &realmRe()
{
    static const QRegularExpression realmRe(QStringLiteral("realm=\"([^\"]+)\""));
    return realmRe;
}

const QRegularExpression &chRe()
{
    static const QRegularExpression chRe(QStringLiteral("(\\d+)X\\d*$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return chRe;
}

// The device type from a type key, by substring in exact letter case.
QString typeFromKey(const QString &key, int channels, const QStringList &nvr,
                    const QStringList &dvr)
{
    for (const QString &mark : nvr) {
        if (key.contains(mark))
            return QStringLiteral("NVR");
    }
    for (const QString &mark : dvr) {
        if (key.contains(mark))
            return QStringLiteral("DVR");
    }
    return channels < 2 ? QStringLiteral("IPC") : QStringLiteral("NVR");
}

// The body of an EverFocus answer as Latin-1 up to the first zero byte.
QString latin1UpToZero(const QByteArray &body)
{
    const int zero = body.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? body : body.left(zero)).trimmed();
}

} // namespace

// ------------------------------------------------------------------ Dahua

void DeviceProbe::tryDahua()
{
    emit progress(tr("Опрос Dahua API…"));
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getDeviceType"),
        [this](int status, const QByteArray &body) {
            if (status != kOk || !body.contains("type=")) {
                const QString text = status == kUnauthorized
                                         ? tr("Dahua API: неверный логин/пароль")
                                         : tr("Dahua API недоступен (%1)").arg(status);
                const bool dahuaChain =
                    vendor == QLatin1String("dahua") || vendor == QLatin1String("rvi");
                failStep(text, dahuaChain ? &DeviceProbe::tryHikvision : &DeviceProbe::tryOnvif);
                return;
            }
            result.vendorKey = QStringLiteral("dahua");
            result.httpPort = httpPort;
            result.manufacturer = QStringLiteral("Dahua");
            result.protocol = QStringLiteral("Dahua HTTP API");
            result.model = kv(body, QStringLiteral("type"));
            dahuaSerial();
        });
}

void DeviceProbe::dahuaSerial()
{
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getSerialNo"),
        [this](int, const QByteArray &body) {
            result.serial = kv(body, QStringLiteral("sn"));
            dahuaClass();
        });
}

void DeviceProbe::dahuaClass()
{
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getDeviceClass"),
        [this](int, const QByteArray &body) {
            result.deviceType = kv(body, QStringLiteral("class")).toUpper();
            dahuaFirmware();
        });
}

void DeviceProbe::dahuaFirmware()
{
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getSoftwareVersion"),
        [this](int, const QByteArray &body) {
            result.firmware = kv(body, QStringLiteral("version")).section(QLatin1Char(','), 0, 0);
            dahuaTitles();
        });
}

void DeviceProbe::dahuaTitles()
{
    get(QStringLiteral("/cgi-bin/configManager.cgi?action=getConfig&name=ChannelTitle"),
        [this](int status, const QByteArray &body) {
            int largest = -1;
            if (status == kOk) {
                for (const QByteArray &raw : body.split('\n')) {
                    const QRegularExpressionMatch m =
                        titleRe().match(QString::fromUtf8(raw).trimmed());
                    // Title 0 names channel 1.
                    const int channel = m.hasMatch() ? channelNumber(m.captured(1), 1, 1) : 0;
                    if (channel == 0)
                        continue;
                    const QString name = m.captured(2).trimmed();
                    if (!name.isEmpty())
                        result.channelNames.insert(channel, name);
                    largest = qMax(largest, channel - 1);
                }
            }
            result.channels = largest + 1;
            dahuaTypeKey = result.model.toUpper() + QLatin1Char(' ') + result.deviceType;
            if (result.channels <= 0)
                dahuaCollect();
            else
                dahuaFinish();
        });
}

void DeviceProbe::dahuaCollect()
{
    get(QStringLiteral("/cgi-bin/devVideoInput.cgi?action=getCollect"),
        [this](int, const QByteArray &body) {
            result.channels = channelCount(kv(body, QStringLiteral("result")));
            dahuaFinish();
        });
}

void DeviceProbe::dahuaFinish()
{
    result.deviceType =
        typeFromKey(dahuaTypeKey, result.channels, {QStringLiteral("NVR")},
                    {QStringLiteral("XVR"), QStringLiteral("HCVR"), QStringLiteral("DVR")});
    if (result.channels <= 0)
        result.channels = 1;
    result.ok = true;
    done();
}

// -------------------------------------------------------------- Hikvision

void DeviceProbe::tryHikvision()
{
    emit progress(tr("Опрос Hikvision ISAPI…"));
    get(QStringLiteral("/ISAPI/System/deviceInfo"), [this](int status, const QByteArray &body) {
        if (status != kOk || !body.contains("<DeviceInfo")) {
            failStep(status == kUnauthorized ? tr("Hikvision ISAPI: неверный логин/пароль")
                                             : tr("Hikvision ISAPI недоступен (%1)").arg(status),
                     &DeviceProbe::tryOnvif);
            return;
        }
        result.vendorKey = QStringLiteral("hikvision");
        result.httpPort = httpPort;
        result.manufacturer = QStringLiteral("Hikvision");
        result.protocol = QStringLiteral("Hikvision ISAPI");
        result.model = firstText(body, QStringLiteral("model"));
        result.serial = firstText(body, QStringLiteral("serialNumber"));
        result.firmware = firstText(body, QStringLiteral("firmwareVersion"));
        hikKind = firstText(body, QStringLiteral("deviceType")).toUpper();
        hikChannels();
    });
}

void DeviceProbe::hikChannels()
{
    get(QStringLiteral("/ISAPI/Streaming/channels"), [this](int, const QByteArray &body) {
        QXmlStreamReader reader(body);
        QSet<int> channels;
        int current = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (reader.name() == QLatin1String("id")) {
                // Stream 101 is channel 1's main stream, 102 its sub stream.
                current = channelNumber(reader.readElementText(), kHikStreamsPerChannel, 0);
                if (current > 0)
                    channels.insert(current);
            } else if (reader.name() == QLatin1String("channelName") && current > 0) {
                const QString name = reader.readElementText().trimmed();
                if (!name.isEmpty() && !result.channelNames.contains(current))
                    result.channelNames.insert(current, name);
            }
        }
        int largest = 1;
        for (int channel : channels)
            largest = qMax(largest, channel);
        result.channels = largest;
        result.deviceType =
            typeFromKey(hikKind, result.channels, {QStringLiteral("NVR")}, {QStringLiteral("DVR")});
        if (result.deviceType != QLatin1String("NVR")) {
            result.ok = true;
            done();
            return;
        }
        hikProxyChannels();
    });
}

void DeviceProbe::hikProxyChannels()
{
    get(QStringLiteral("/ISAPI/ContentMgmt/InputProxy/channels"),
        [this](int status, const QByteArray &body) {
            if (status == kOk) {
                const QString text = QString::fromUtf8(body);
                QRegularExpressionMatchIterator blocks = blockRe().globalMatch(text);
                while (blocks.hasNext()) {
                    const QString block = blocks.next().captured(1);
                    const int id = channelNumber(idRe().match(block).captured(1), 1, 0);
                    const QString name = nameRe().match(block).captured(1).trimmed();
                    if (id <= 0 || name.isEmpty())
                        continue;
                    const QString present = result.channelNames.value(id);
                    if (present.isEmpty() || digitsRe().match(present).hasMatch())
                        result.channelNames.insert(id, name);
                    result.channels = qMax(result.channels, id);
                }
            }
            result.ok = true;
            done();
        });
}

// -------------------------------------------------------------- EverFocus

void DeviceProbe::tryEverfocus()
{
    emit progress(tr("Опрос EverFocus (Live.cgi)…"));
    const int port = isOpen(Everfocus::kPort) ? Everfocus::kPort
                     : servicePort > 0      ? servicePort
                                            : Everfocus::kPort;
    // No credentials: the recorder's register_stream needs none, and its
    // challenge on "/" is read, not answered.
    DeviceHttp::get(
        this, everfocusUrl(host, port, QStringLiteral("/Live.cgi?cmd=register_stream")), QString(),
        QString(), kEverfocusTimeoutMs, [this, port](const DeviceHttp::Answer &answer) {
            if (answer.status != kOk || !hex32Re().match(latin1UpToZero(answer.body)).hasMatch()) {
                failStep(tr("EverFocus Live.cgi не ответил (порт %1)").arg(port),
                         &DeviceProbe::tryDahua);
                return;
            }
            everfocusRealm(port);
        });
}

void DeviceProbe::everfocusRealm(int port)
{
    DeviceHttp::get(this, everfocusUrl(host, port, QStringLiteral("/")), QString(), QString(),
                    kEverfocusTimeoutMs, [this, port](const DeviceHttp::Answer &answer) {
                        const QString challenge =
                            QString::fromLatin1(answer.header("WWW-Authenticate"));
                        const QString realm = realmRe().match(challenge).captured(1);
                        const int channels = chRe().match(realm).captured(1).toInt();
                        result.vendorKey = QStringLiteral("everfocus");
                        result.manufacturer = QStringLiteral("EverFocus");
                        result.protocol = QStringLiteral("EverFocus Live.cgi");
                        result.model = realm.isEmpty() ? QStringLiteral("Paragon264") : realm;
                        result.deviceType = QStringLiteral("DVR");
                        result.channels = channels >= 1 && channels <= kEverfocusMaxChannels
                                              ? channels
                                              : kEverfocusDefaultChannels;
                        result.servicePort = port;
                        result.ok = true;
                        done();
                    });
}

// ------------------------------------------------------------------ ONVIF

void DeviceProbe::tryOnvif()
{
    emit progress(tr("Опрос ONVIF…"));
    const int port = onvifPort > 0 ? onvifPort : httpPort;
    auto *client = new OnvifClient(this);
    connect(client, &OnvifClient::finished, this, [this, client, port](const OnvifResult &r) {
        client->deleteLater();
        if (!r.ok) {
            failStep(onvifPort > 0 ? tr("ONVIF (порт %1): %2").arg(port).arg(r.error) : r.error,
                     &DeviceProbe::endWithErrors);
            return;
        }
        result.vendorKey = QStringLiteral("onvif");
        result.httpPort = port;
        result.protocol = QStringLiteral("ONVIF");
        result.manufacturer = r.manufacturer;
        result.model = r.model;
        result.serial = r.serial;
        result.firmware = r.firmware;
        result.streams = r.streams;
        result.rtspPort = streamRtspPort(r.streams);
        result.channels = r.streams.size();
        result.deviceType = r.streams.size() <= 1 ? QStringLiteral("IPC") : QStringLiteral("NVR");
        result.ok = true;
        done();
    });
    client->query(host, port, user, password);
}
