#include "protocols/PtzClient.h"

#include "core/Channel.h"
#include "protocols/DeviceHttp.h"
#include "protocols/OnvifClient.h"
#include "protocols/XmlText.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

constexpr int kNeverProbed = -1;
constexpr int kHttpTimeoutMs = 6000;
constexpr int kNoAnswer = -1;
constexpr int kOk = 200;
constexpr int kUnauthorized = 401;
constexpr int kFirstError = 400;
const QByteArray kXmlType = QByteArrayLiteral("application/xml");
const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMediaNs = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");

// Channel id to 1 (PTZ found) or 0 (not found); lives until the process ends.
QHash<QString, int> &knownCache()
{
    static QHash<QString, int> cache;
    return cache;
}

QString rightsText()
{
    return PtzClient::tr("Нет прав на управление PTZ или неверный пароль");
}

} // namespace

QString ptzProfile(const QByteArray &xml, int sourceIndex)
{
    struct Prof {
        QString token;
        QString source;
        bool ptz = false;
    };
    QVector<Prof> profiles;
    QStringList sources;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("Profiles")) {
            profiles.append(
                {reader.attributes().value(QLatin1String("token")).toString(), QString(), false});
            continue;
        }
        if (profiles.isEmpty())
            continue;
        Prof &last = profiles.last();
        if (name == QLatin1String("SourceToken") && last.source.isEmpty()) {
            // The video source configuration comes before the audio one.
            last.source = reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            if (!sources.contains(last.source))
                sources.append(last.source);
        } else if (name == QLatin1String("PTZConfiguration")) {
            last.ptz = true;
        }
    }
    const QString wanted = sourceIndex < sources.size() ? sources.at(sourceIndex) : QString();
    for (const Prof &p : profiles) {
        if (p.ptz && (sources.size() <= 1 || p.source == wanted))
            return p.token;
    }
    return QString();
}

PtzClient::PtzClient(const DeviceInfo &device, int channel, QObject *parent)
    : QObject(parent), device(device), channel(channel), cameraId(channelId(device.id, channel))
{
    if (device.vendor == QLatin1String("dahua"))
        kind = KindDahua;
    else if (device.vendor.startsWith(QLatin1String("hikvision")))
        kind = KindHikvision;
    else
        kind = KindOnvif;
}

// The network managers are children: requests in flight die with the client
// and their callbacks, bound to it, never run.
PtzClient::~PtzClient() = default;

int PtzClient::known(const QString &cameraId)
{
    return knownCache().value(cameraId, kNeverProbed);
}

QString PtzClient::kindName() const
{
    switch (kind) {
    case KindDahua:
        return QStringLiteral("Dahua CGI");
    case KindHikvision:
        return QStringLiteral("Hikvision ISAPI");
    case KindOnvif:
        return QStringLiteral("ONVIF");
    default:
        return QString();
    }
}

void PtzClient::done(bool ok, const QString &message, bool conclusive)
{
    probeDone = true;
    if (!ok)
        kind = KindNone;
    if (ok || conclusive)
        knownCache().insert(cameraId, ok ? 1 : 0);
    if (probing > 0)
        --probing;
    const QPointer<PtzClient> self(this);
    emit ready(ok, message);
    if (self && idle())
        emit settled();
}

void PtzClient::http(const QByteArray &method, const QString &path, const QByteArray &body,
                     HttpDone callback)
{
    const QUrl url(
        QStringLiteral("http://%1:%2%3").arg(device.host, QString::number(device.httpPort), path));
    DeviceHttp::send(this, method, url, body, kXmlType, device.user, device.password,
                     kHttpTimeoutMs, [callback](const DeviceHttp::Answer &answer) {
                         callback(answer.status == 0 ? kNoAnswer : answer.status, answer.body);
                     });
}

// ---- queue ----

void PtzClient::enqueue(Command command, bool replaceable)
{
    if (replaceable && moveSlot >= 0 && moveSlot < queue.size()) {
        queue[moveSlot] = std::move(command);
    } else {
        queue.append(std::move(command));
        if (replaceable)
            moveSlot = queue.size() - 1;
    }
    if (!busy)
        next();
}

void PtzClient::next()
{
    if (queue.isEmpty()) {
        busy = false;
        if (probing == 0)
            emit settled();
        return;
    }
    busy = true;
    const Command command = queue.takeFirst();
    if (moveSlot == 0)
        moveSlot = -1;
    else if (moveSlot > 0)
        --moveSlot;
    command();
}

void PtzClient::cmdFinished(int status, const QString &what)
{
    if (status == kUnauthorized && !authWarned) {
        authWarned = true;
        emit failed(rightsText());
    } else if (status < 0) {
        emit failed(tr("%1: нет ответа от устройства").arg(what));
    } else if (status >= kFirstError) {
        emit failed(tr("%1: устройство ответило ошибкой (HTTP %2)").arg(what).arg(status));
    }
    next();
}

void PtzClient::ptzCall(const QString &body, const QString &label)
{
    onvif->call(
        ptzUrl, body, true,
        [this, label](bool ok, const QByteArray &, const QString &error) {
            if (!ok)
                emit failed(label + QStringLiteral(": ") + error);
            next();
        },
        QString(), QString(), kSoapTimeoutMs);
}

// ---- probes ----

void PtzClient::probe()
{
    ++probing;
    if (kind == KindDahua)
        probeDahua();
    else if (kind == KindHikvision)
        probeHik();
    else
        probeOnvif();
}

void PtzClient::probeDahua()
{
    http("GET",
         QStringLiteral("/cgi-bin/ptz.cgi?action=getCurrentProtocolCaps&channel=%1").arg(channel),
         QByteArray(), [this](int status, const QByteArray &body) {
             if (status == kUnauthorized) {
                 done(false, rightsText(), false);
                 return;
             }
             const QString text = QString::fromUtf8(body);
             static const QRegularExpression panTilt(
                 QStringLiteral("caps\\.(Pan|Tile|Tilt)\\s*=\\s*true"),
                 QRegularExpression::CaseInsensitiveOption);
             static const QRegularExpression zoom(QStringLiteral("caps\\.Zoom\\s*=\\s*true"),
                                                  QRegularExpression::CaseInsensitiveOption);
             const bool moves = panTilt.match(text).hasMatch();
             if (status == kOk && (moves || zoom.match(text).hasMatch())) {
                 kind = KindDahua;
                 refreshPresets();
                 done(true, moves ? tr("Поворот и зум (Dahua)") : tr("Только зум (Dahua)"));
                 return;
             }
             probeOnvif();
         });
}

void PtzClient::probeHik()
{
    http("GET", QStringLiteral("/ISAPI/PTZCtrl/channels/%1/capabilities").arg(channel),
         QByteArray(), [this](int status, const QByteArray &body) {
             if (status == kUnauthorized) {
                 done(false, rightsText(), false);
                 return;
             }
             static const char *const kNeedles[] = {"PTZChanelCap", "PTZChannelCap",
                                                    "ContinuousPan", "AbsolutePanTiltSpace",
                                                    "ContinuousPanTiltSpace"};
             bool found = false;
             for (const char *needle : kNeedles)
                 found = found || body.contains(needle);
             if (status == kOk && found) {
                 kind = KindHikvision;
                 refreshPresets();
                 done(true, tr("Поворот и зум (Hikvision)"));
                 return;
             }
             probeOnvif();
         });
}

void PtzClient::probeOnvif()
{
    kind = KindOnvif;
    if (!onvif) {
        onvif = new OnvifClient(this);
        onvif->setTarget(device.host, device.httpPort, device.user, device.password);
    }
    onvif->syncClock([this](const QByteArray &) { onvifCapabilities(); });
}

void PtzClient::onvifCapabilities()
{
    const QString body =
        QStringLiteral("<GetCapabilities xmlns=\"%1\"><Category>All</Category></GetCapabilities>")
            .arg(kDeviceNs);
    onvif->callWithStatus(
        onvif->deviceService(), body, true,
        [this](int status, bool ok, const QByteArray &answer, const QString &error) {
            if (!ok) {
                onvifProbeFailed(status, error, tr("PTZ не поддерживается (нет ответа ONVIF)"));
                return;
            }
            ptzUrl = capsXAddr(answer, QStringLiteral("PTZ"));
            mediaUrl = capsXAddr(answer, QStringLiteral("Media"));
            if (ptzUrl.isEmpty() || mediaUrl.isEmpty()) {
                done(false, tr("Камера не поддерживает PTZ"));
                return;
            }
            // The device never chooses where the credentials go.
            ptzUrl = onvif->fixedUrl(ptzUrl);
            mediaUrl = onvif->fixedUrl(mediaUrl);
            onvifProfiles();
        },
        QString(), QString(), kSoapTimeoutMs);
}

void PtzClient::onvifProfiles()
{
    const QString body = QStringLiteral("<GetProfiles xmlns=\"%1\"/>").arg(kMediaNs);
    onvif->callWithStatus(
        mediaUrl, body, true,
        [this](int status, bool ok, const QByteArray &answer, const QString &error) {
            if (!ok) {
                onvifProbeFailed(status, error, tr("PTZ не поддерживается (нет профилей ONVIF)"));
                return;
            }
            const QString token = ptzProfile(answer, qMax(0, channel - device.firstChannel));
            if (token.isEmpty()) {
                done(false, tr("Камера не поддерживает PTZ"));
                return;
            }
            profileToken = token;
            refreshPresets();
            done(true, tr("Поворот и зум (ONVIF)"));
        },
        QString(), QString(), kSoapTimeoutMs);
}

void PtzClient::onvifProbeFailed(int status, const QString &error, const QString &unsupportedText)
{
    // Devices commonly refuse WS-Security credentials with a Sender fault
    // (often HTTP 400) rather than a 401.
    const bool refused = status == kUnauthorized || error.contains(QStringLiteral("логин")) ||
                         error.contains(QLatin1String("auth"), Qt::CaseInsensitive) ||
                         error.contains(QLatin1String("Sender"), Qt::CaseInsensitive);
    if (refused)
        done(false, tr("Нет прав или неверный пароль (ONVIF)"), false);
    else
        done(false, unsupportedText, status != 0);
}
