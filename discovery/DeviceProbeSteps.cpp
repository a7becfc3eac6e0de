// DeviceProbe's steps that talk to the device from the GUI thread: Dahua
// CGI, Hikvision ISAPI, EverFocus Live.cgi and ONVIF.

#include "discovery/DeviceProbe.h"
#include "core/UrlHost.h"
#include "discovery/ProbeReplies.h"
#include "protocols/DeviceHttp.h"
#include "protocols/OnvifClient.h"
#include "protocols/XmlText.h"
#include "protocols/Everfocus.h"

#include <QUrl>

namespace {

constexpr int kOk = 200;
constexpr int kUnauthorized = 401;
constexpr int kEverfocusTimeoutMs = 5000;
constexpr int kMsPerSecond = 1000;

QUrl everfocusUrl(const QString &host, int port, const QString &path)
{
    QUrl url(QStringLiteral("http://device") + path, QUrl::TolerantMode);
    UrlHost::set(url, host);
    url.setPort(port);
    return url;
}

} // namespace

QString DeviceProbe::unavailableCause(const DeviceHttp::Answer &answer) const
{
    if (answer.timedOut)
        return tr("нет ответа за %1 с").arg((requestTimeoutMs + kMsPerSecond - 1) / kMsPerSecond);
    if (answer.status == 0)
        return answer.error.isEmpty() ? tr("нет ответа") : answer.error;
    return QString::number(answer.status);
}

// ------------------------------------------------------------------ Dahua

void DeviceProbe::tryDahua()
{
    emit progress(tr("Опрос Dahua API…"));
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getDeviceType"),
        [this](const DeviceHttp::Answer &answer) {
            if (answer.status != kOk || !answer.body.contains("type=")) {
                const QString text =
                    answer.status == kUnauthorized
                        ? tr("Dahua API: неверный логин/пароль")
                        : tr("Dahua API недоступен (%1)").arg(unavailableCause(answer));
                const bool dahuaChain =
                    vendor == QLatin1String("dahua") || vendor == QLatin1String("rvi");
                failStep(text, dahuaChain ? &DeviceProbe::tryHikvision : &DeviceProbe::tryOnvif);
                return;
            }
            result.vendorKey = QStringLiteral("dahua");
            result.httpPort = httpPort;
            result.manufacturer = QStringLiteral("Dahua");
            result.protocol = QStringLiteral("Dahua HTTP API");
            result.model = ProbeReplies::keyValue(answer.body, QStringLiteral("type"));
            dahuaSerial();
        });
}

void DeviceProbe::dahuaSerial()
{
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getSerialNo"),
        [this](const DeviceHttp::Answer &answer) {
            result.serial = ProbeReplies::keyValue(answer.body, QStringLiteral("sn"));
            dahuaClass();
        });
}

void DeviceProbe::dahuaClass()
{
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getDeviceClass"),
        [this](const DeviceHttp::Answer &answer) {
            result.deviceType =
                ProbeReplies::keyValue(answer.body, QStringLiteral("class")).toUpper();
            dahuaFirmware();
        });
}

void DeviceProbe::dahuaFirmware()
{
    get(QStringLiteral("/cgi-bin/magicBox.cgi?action=getSoftwareVersion"),
        [this](const DeviceHttp::Answer &answer) {
            result.firmware = ProbeReplies::keyValue(answer.body, QStringLiteral("version"))
                                  .section(QLatin1Char(','), 0, 0);
            dahuaTitles();
        });
}

void DeviceProbe::dahuaTitles()
{
    get(QStringLiteral("/cgi-bin/configManager.cgi?action=getConfig&name=ChannelTitle"),
        [this](const DeviceHttp::Answer &answer) {
            result.channels = 0;
            if (answer.status == kOk)
                ProbeReplies::readDahuaTitles(answer.body, &result);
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
        [this](const DeviceHttp::Answer &answer) {
            result.channels = ProbeReplies::channelCount(
                ProbeReplies::keyValue(answer.body, QStringLiteral("result")));
            dahuaFinish();
        });
}

void DeviceProbe::dahuaFinish()
{
    result.deviceType = ProbeReplies::typeFromKey(
        dahuaTypeKey, result.channels, {QStringLiteral("NVR")},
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
    get(QStringLiteral("/ISAPI/System/deviceInfo"), [this](const DeviceHttp::Answer &answer) {
        if (answer.status != kOk || !answer.body.contains("<DeviceInfo")) {
            failStep(answer.status == kUnauthorized
                         ? tr("Hikvision ISAPI: неверный логин/пароль")
                         : tr("Hikvision ISAPI недоступен (%1)").arg(unavailableCause(answer)),
                     &DeviceProbe::tryOnvif);
            return;
        }
        result.vendorKey = QStringLiteral("hikvision");
        result.httpPort = httpPort;
        result.manufacturer = QStringLiteral("Hikvision");
        result.protocol = QStringLiteral("Hikvision ISAPI");
        result.model = firstText(answer.body, QStringLiteral("model"));
        result.serial = firstText(answer.body, QStringLiteral("serialNumber"));
        result.firmware = firstText(answer.body, QStringLiteral("firmwareVersion"));
        hikKind = firstText(answer.body, QStringLiteral("deviceType")).toUpper();
        hikChannels();
    });
}

void DeviceProbe::hikChannels()
{
    get(QStringLiteral("/ISAPI/Streaming/channels"), [this](const DeviceHttp::Answer &answer) {
        ProbeReplies::readHikChannels(answer.body, &result);
        result.deviceType = ProbeReplies::typeFromKey(
            hikKind, result.channels, {QStringLiteral("NVR")}, {QStringLiteral("DVR")});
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
        [this](const DeviceHttp::Answer &answer) {
            if (answer.status == kOk)
                ProbeReplies::readHikProxyChannels(answer.body, &result);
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
            if (answer.status != kOk || !ProbeReplies::everfocusSession(answer.body)) {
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
                        const ProbeReplies::EverfocusRealm realm = ProbeReplies::everfocusRealm(
                            QString::fromLatin1(answer.header("WWW-Authenticate")));
                        result.vendorKey = QStringLiteral("everfocus");
                        result.manufacturer = QStringLiteral("EverFocus");
                        result.protocol = QStringLiteral("EverFocus Live.cgi");
                        result.model = realm.model;
                        result.deviceType = QStringLiteral("DVR");
                        result.channels = realm.channels;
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
    client->timeoutMs = onvifTimeoutMs;
    connect(client, &OnvifClient::finished, this, [this, client, port](const OnvifResult &r) {
        client->deleteLater();
        if (!r.ok) {
            failStep(onvifPort > 0 ? tr("ONVIF (порт %1): %2").arg(port).arg(r.error) : r.error,
                     &DeviceProbe::endWithErrors);
            return;
        }
        result.vendorKey = QStringLiteral("onvif");
        // The device service answered there: it is the device's service port too.
        result.httpPort = port;
        result.servicePort = port;
        result.protocol = QStringLiteral("ONVIF");
        result.manufacturer = r.manufacturer;
        result.model = r.model;
        result.serial = r.serial;
        result.firmware = r.firmware;
        result.streams = r.streams;
        result.rtspPort = ProbeReplies::streamRtspPort(r.streams);
        result.channels = r.streams.size();
        result.deviceType = r.streams.size() <= 1 ? QStringLiteral("IPC") : QStringLiteral("NVR");
        result.ok = true;
        done();
    });
    client->query(host, port, user, password);
}
