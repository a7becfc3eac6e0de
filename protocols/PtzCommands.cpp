// PtzClient: the commands per back-end and the three preset-list readers.

#include "protocols/OnvifClient.h"
#include "protocols/PtzClient.h"

#include <QMap>
#include <QRegularExpression>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

const QString kPtzNs = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl");
const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");
const QString kXmlHead = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
constexpr int kMinSpeed = 1;
constexpr int kMaxSpeed = 8;
constexpr double kOnvifSpeedStep = 0.125; // speed 8 is full velocity
constexpr int kHikvisionFullSpeed = 100;

int sign(int value)
{
    return value > 0 ? 1 : value < 0 ? -1 : 0;
}

int clampSpeed(int speed)
{
    return qBound(kMinSpeed, speed, kMaxSpeed);
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The Dahua code of a movement: zoom wins over pan and tilt; empty for none.
QString dahuaCode(int pan, int tilt, int zoom)
{
    if (zoom > 0)
        return QStringLiteral("ZoomTele");
    if (zoom < 0)
        return QStringLiteral("ZoomWide");
    static const char *const kCodes[3][3] = {
        // tilt -1, 0, +1 for pan -1, 0, +1
        {"LeftDown", "Left", "LeftUp"},
        {"Down", "", "Up"},
        {"RightDown", "Right", "RightUp"},
    };
    return QLatin1String(kCodes[pan + 1][tilt + 1]);
}

bool isDiagonal(const QString &code)
{
    return code == QLatin1String("LeftUp") || code == QLatin1String("RightUp") ||
           code == QLatin1String("LeftDown") || code == QLatin1String("RightDown");
}

// Two decimals with a dot, whatever the locale.
QString velocity(int axis, int speed)
{
    return QString::number(axis * speed * kOnvifSpeedStep, 'f', 2);
}

} // namespace

// ---- movement and focus ----

void PtzClient::move(int pan, int tilt, int zoom, int speed)
{
    if (!probeDone || kind == KindNone)
        return;
    pan = sign(pan);
    tilt = sign(tilt);
    zoom = sign(zoom);
    speed = clampSpeed(speed);
    switch (kind) {
    case KindDahua: {
        const QString code = dahuaCode(pan, tilt, zoom);
        enqueue([this, code, speed] { dahuaMove(code, speed); }, true);
        break;
    }
    case KindHikvision:
        enqueue([this, pan, tilt, zoom, speed] { hikvisionMove(pan, tilt, zoom, speed); }, true);
        break;
    default:
        enqueue([this, pan, tilt, zoom, speed] { onvifMove(pan, tilt, zoom, speed); }, true);
        break;
    }
}

void PtzClient::dahuaMove(const QString &code, int speed)
{
    const bool stop = code.isEmpty();
    if (!activeCode.isEmpty() && (stop || activeCode != code)) {
        const QString old = activeCode;
        activeCode.clear();
        http("GET",
             QStringLiteral("/cgi-bin/ptz.cgi?action=stop&channel=%1&code=%2&arg1=0&arg2=0&arg3=0")
                 .arg(QString::number(channel), old),
             QByteArray(), [this, code, speed, stop](int status, const QByteArray &) {
                 if (stop)
                     cmdFinished(status, tr("Остановка"));
                 else
                     dahuaStart(code, speed);
             });
        return;
    }
    if (stop) {
        next(); // nothing is moving
        return;
    }
    dahuaStart(code, speed);
}

void PtzClient::dahuaStart(const QString &code, int speed)
{
    const QString args = isDiagonal(code) ? QStringLiteral("arg1=%1&arg2=%1&arg3=0").arg(speed)
                                          : QStringLiteral("arg1=0&arg2=%1&arg3=0").arg(speed);
    activeCode = code;
    http("GET",
         QStringLiteral("/cgi-bin/ptz.cgi?action=start&channel=%1&code=%2&%3")
             .arg(QString::number(channel), code, args),
         QByteArray(),
         [this](int status, const QByteArray &) { cmdFinished(status, tr("Поворот")); });
}

void PtzClient::hikvisionMove(int pan, int tilt, int zoom, int speed)
{
    const int v = speed * kHikvisionFullSpeed / kMaxSpeed;
    const QString body = kXmlHead + QStringLiteral("<PTZData><pan>%1</pan><tilt>%2</tilt>"
                                                   "<zoom>%3</zoom></PTZData>")
                                        .arg(pan * v)
                                        .arg(tilt * v)
                                        .arg(zoom * v);
    const bool stop = pan == 0 && tilt == 0 && zoom == 0;
    http("PUT", QStringLiteral("/ISAPI/PTZCtrl/channels/%1/continuous").arg(channel), body.toUtf8(),
         [this, stop](int status, const QByteArray &) {
             cmdFinished(status, stop ? tr("Остановка") : tr("Поворот"));
         });
}

void PtzClient::onvifMove(int pan, int tilt, int zoom, int speed)
{
    if (pan == 0 && tilt == 0 && zoom == 0) {
        ptzCall(QStringLiteral("<Stop xmlns=\"%1\"><ProfileToken>%2</ProfileToken>"
                               "<PanTilt>true</PanTilt><Zoom>true</Zoom></Stop>")
                    .arg(kPtzNs, escaped(profileToken)),
                tr("Остановка"));
        return;
    }
    ptzCall(QStringLiteral("<ContinuousMove xmlns=\"%1\"><ProfileToken>%2</ProfileToken>"
                           "<Velocity><PanTilt xmlns=\"%3\" x=\"%4\" y=\"%5\"/>"
                           "<Zoom xmlns=\"%3\" x=\"%6\"/></Velocity></ContinuousMove>")
                .arg(kPtzNs, escaped(profileToken), kSchemaNs, velocity(pan, speed),
                     velocity(tilt, speed), velocity(zoom, speed)),
            tr("Поворот"));
}

void PtzClient::focus(int direction, int speed)
{
    if (kind != KindDahua)
        return;
    speed = clampSpeed(speed);
    const QString code = direction < 0 ? QStringLiteral("FocusNear") : QStringLiteral("FocusFar");
    enqueue([this, direction, code, speed] { dahuaFocus(direction, code, speed); }, true);
}

void PtzClient::dahuaFocus(int direction, const QString &code, int speed)
{
    const bool start = direction != 0;
    // A stop also ends whatever else still runs, a movement included.
    const QString sent = start                  ? code
                         : activeCode.isEmpty() ? QStringLiteral("FocusNear")
                                                : activeCode;
    activeCode = start ? code : QString();
    http("GET",
         QStringLiteral("/cgi-bin/ptz.cgi?action=%1&channel=%2&code=%3&arg1=0&arg2=%4&arg3=0")
             .arg(start ? QStringLiteral("start") : QStringLiteral("stop"),
                  QString::number(channel), sent, QString::number(speed)),
         QByteArray(),
         [this](int status, const QByteArray &) { cmdFinished(status, tr("Фокус")); });
}

// ---- presets ----

void PtzClient::presetsRead(const QVector<Preset> &list)
{
    presets = list;
    emit presetsChanged();
    next();
}

void PtzClient::refreshPresets()
{
    switch (kind) {
    case KindDahua:
        enqueue(
            [this] {
                http("GET",
                     QStringLiteral("/cgi-bin/ptz.cgi?action=getPresets&channel=%1").arg(channel),
                     QByteArray(),
                     [this](int, const QByteArray &body) { presetsRead(dahuaPresets(body)); });
            },
            false);
        break;
    case KindHikvision:
        enqueue(
            [this] {
                http("GET", QStringLiteral("/ISAPI/PTZCtrl/channels/%1/presets").arg(channel),
                     QByteArray(),
                     [this](int, const QByteArray &body) { presetsRead(hikvisionPresets(body)); });
            },
            false);
        break;
    case KindOnvif:
        if (profileToken.isEmpty())
            break;
        enqueue(
            [this] {
                onvif->call(
                    ptzUrl,
                    QStringLiteral("<GetPresets xmlns=\"%1\"><ProfileToken>%2</ProfileToken>"
                                   "</GetPresets>")
                        .arg(kPtzNs, escaped(profileToken)),
                    true,
                    [this](bool ok, const QByteArray &answer, const QString &) {
                        presetsRead(ok ? onvifPresets(answer) : QVector<Preset>());
                    },
                    QString(), QString(), kSoapTimeoutMs);
            },
            false);
        break;
    default:
        break;
    }
}

void PtzClient::gotoPreset(const QString &token)
{
    if (token.isEmpty())
        return;
    const QString label = tr("Переход к предустановке");
    switch (kind) {
    case KindDahua:
        enqueue(
            [this, token, label] {
                http("GET",
                     QStringLiteral("/cgi-bin/ptz.cgi?action=start&channel=%1&code=GotoPreset"
                                    "&arg1=0&arg2=%2&arg3=0")
                         .arg(QString::number(channel), encoded(token)),
                     QByteArray(),
                     [this, label](int status, const QByteArray &) { cmdFinished(status, label); });
            },
            false);
        break;
    case KindHikvision:
        enqueue(
            [this, token, label] {
                http("PUT",
                     QStringLiteral("/ISAPI/PTZCtrl/channels/%1/presets/%2/goto")
                         .arg(QString::number(channel), encoded(token)),
                     QByteArray(),
                     [this, label](int status, const QByteArray &) { cmdFinished(status, label); });
            },
            false);
        break;
    case KindOnvif:
        enqueue(
            [this, token] {
                ptzCall(QStringLiteral("<GotoPreset xmlns=\"%1\"><ProfileToken>%2</ProfileToken>"
                                       "<PresetToken>%3</PresetToken></GotoPreset>")
                            .arg(kPtzNs, escaped(profileToken), escaped(token)),
                        tr("Переход к предустановке"));
            },
            false);
        break;
    default:
        break;
    }
}

void PtzClient::savePreset(const QString &token, const QString &name)
{
    const QString label = tr("Сохранение предустановки");
    switch (kind) {
    case KindDahua:
        enqueue(
            [this, token, label] {
                http("GET",
                     QStringLiteral("/cgi-bin/ptz.cgi?action=start&channel=%1&code=SetPreset"
                                    "&arg1=0&arg2=%2&arg3=0")
                         .arg(QString::number(channel), encoded(token)),
                     QByteArray(),
                     [this, label](int status, const QByteArray &) { cmdFinished(status, label); });
            },
            false);
        if (!name.isEmpty())
            enqueue(
                [this, token, name] {
                    http("GET",
                         QStringLiteral("/cgi-bin/ptz.cgi?action=setPreset&channel=%1&index=%2"
                                        "&name=%3")
                             .arg(QString::number(channel), encoded(token), encoded(name)),
                         QByteArray(), [this](int, const QByteArray &) { next(); });
                },
                false);
        break;
    case KindHikvision:
        enqueue(
            [this, token, name, label] {
                const QString presetName =
                    name.isEmpty() ? QStringLiteral("Preset %1").arg(token) : name;
                const QString body =
                    kXmlHead + QStringLiteral("<PTZPreset><id>%1</id><presetName>%2</presetName>"
                                              "</PTZPreset>")
                                   .arg(escaped(token), escaped(presetName));
                http("PUT",
                     QStringLiteral("/ISAPI/PTZCtrl/channels/%1/presets/%2")
                         .arg(QString::number(channel), encoded(token)),
                     body.toUtf8(),
                     [this, label](int status, const QByteArray &) { cmdFinished(status, label); });
            },
            false);
        break;
    case KindOnvif:
        enqueue(
            [this, token, name] {
                QString body = QStringLiteral("<SetPreset xmlns=\"%1\"><ProfileToken>%2"
                                              "</ProfileToken>")
                                   .arg(kPtzNs, escaped(profileToken));
                if (!name.isEmpty())
                    body += QStringLiteral("<PresetName>%1</PresetName>").arg(escaped(name));
                if (!token.isEmpty())
                    body += QStringLiteral("<PresetToken>%1</PresetToken>").arg(escaped(token));
                body += QStringLiteral("</SetPreset>");
                ptzCall(body, tr("Сохранение предустановки"));
            },
            false);
        break;
    default:
        return;
    }
    refreshPresets();
}

// ---- preset readers ----

QVector<PtzClient::Preset> PtzClient::dahuaPresets(const QByteArray &body)
{
    static const QRegularExpression line(QStringLiteral("presets\\[(\\d+)\\]\\.(Index|Name)=(.*)"));
    QMap<int, Preset> entries;
    for (const QString &raw : QString::fromUtf8(body).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(raw.trimmed());
        if (!m.hasMatch())
            continue;
        Preset &entry = entries[m.captured(1).toInt()];
        if (m.captured(2) == QLatin1String("Index"))
            entry.token = m.captured(3).trimmed();
        else
            entry.name = m.captured(3);
    }
    QVector<Preset> list;
    for (const Preset &entry : entries) {
        if (!entry.token.isEmpty())
            list.append(entry);
    }
    return list;
}

QVector<PtzClient::Preset> PtzClient::hikvisionPresets(const QByteArray &xml)
{
    QVector<Preset> list;
    QXmlStreamReader reader(xml);
    Preset entry;
    bool enabled = true;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const QStringRef name = reader.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == QLatin1String("PTZPreset")) {
                entry = Preset();
                enabled = true;
            } else if (name == QLatin1String("id")) {
                entry.token =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("presetName")) {
                entry.name =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
            } else if (name == QLatin1String("enabled")) {
                enabled =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed() !=
                    QLatin1String("false");
            }
        } else if (token == QXmlStreamReader::EndElement && name == QLatin1String("PTZPreset")) {
            if (!entry.token.isEmpty() && enabled)
                list.append(entry);
        }
    }
    return list;
}

QVector<PtzClient::Preset> PtzClient::onvifPresets(const QByteArray &xml)
{
    QVector<Preset> list;
    QXmlStreamReader reader(xml);
    Preset entry;
    bool inPreset = false;
    bool named = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        const QStringRef name = reader.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == QLatin1String("Preset")) {
                entry = Preset();
                entry.token = reader.attributes().value(QLatin1String("token")).toString();
                inPreset = true;
                named = false;
            } else if (inPreset && !named && name == QLatin1String("Name")) {
                entry.name =
                    reader.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
                named = true;
            }
        } else if (token == QXmlStreamReader::EndElement && name == QLatin1String("Preset")) {
            inPreset = false;
            if (!entry.token.isEmpty())
                list.append(entry);
        }
    }
    return list;
}
