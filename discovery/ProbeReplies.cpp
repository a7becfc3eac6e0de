#include "discovery/ProbeReplies.h"

#include "core/ChannelRange.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

constexpr int kHikStreamsPerChannel = 100;
constexpr int kEverfocusMaxChannels = 32;
constexpr int kEverfocusDefaultChannels = 16;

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

} // namespace

QString ProbeReplies::keyValue(const QByteArray &body, const QString &key)
{
    const QString prefix = key + QLatin1Char('=');
    for (const QByteArray &raw : body.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    }
    return QString();
}

int ProbeReplies::channelNumber(const QString &text, int divisor, int offset)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok) / divisor + offset;
    return ok && value >= 1 && value <= kMaxChannels ? int(value) : 0;
}

int ProbeReplies::channelCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? int(qBound<qint64>(0, value, kMaxChannels)) : 0;
}

void ProbeReplies::readDahuaTitles(const QByteArray &body, ProbeResult *result)
{
    int largest = -1;
    for (const QByteArray &raw : body.split('\n')) {
        const QRegularExpressionMatch m = titleRe().match(QString::fromUtf8(raw).trimmed());
        // Title 0 names channel 1.
        const int channel = m.hasMatch() ? channelNumber(m.captured(1), 1, 1) : 0;
        if (channel == 0)
            continue;
        const QString name = m.captured(2).trimmed();
        if (!name.isEmpty())
            result->channelNames.insert(channel, name);
        largest = qMax(largest, channel - 1);
    }
    result->channels = largest + 1;
}

void ProbeReplies::readHikChannels(const QByteArray &body, ProbeResult *result)
{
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
            if (!name.isEmpty() && !result->channelNames.contains(current))
                result->channelNames.insert(current, name);
        }
    }
    int largest = 1;
    for (int channel : channels)
        largest = qMax(largest, channel);
    result->channels = largest;
}

void ProbeReplies::readHikProxyChannels(const QByteArray &body, ProbeResult *result)
{
    const QString text = QString::fromUtf8(body);
    QRegularExpressionMatchIterator blocks = blockRe().globalMatch(text);
    while (blocks.hasNext()) {
        const QString block = blocks.next().captured(1);
        const int id = channelNumber(idRe().match(block).captured(1), 1, 0);
        const QString name = nameRe().match(block).captured(1).trimmed();
        if (id <= 0 || name.isEmpty())
            continue;
        const QString present = result->channelNames.value(id);
        if (present.isEmpty() || digitsRe().match(present).hasMatch())
            result->channelNames.insert(id, name);
        result->channels = qMax(result->channels, id);
    }
}

bool ProbeReplies::everfocusSession(const QByteArray &body)
{
    const int zero = body.indexOf('\0');
    const QString text = QString::fromLatin1(zero < 0 ? body : body.left(zero)).trimmed();
    return hex32Re().match(text).hasMatch();
}

ProbeReplies::EverfocusRealm ProbeReplies::everfocusRealm(const QString &challenge)
{
    const QString realm = realmRe().match(challenge).captured(1);
    const int channels = chRe().match(realm).captured(1).toInt();
    EverfocusRealm out;
    out.model = realm.isEmpty() ? QStringLiteral("Paragon264") : realm;
    out.channels =
        channels >= 1 && channels <= kEverfocusMaxChannels ? channels : kEverfocusDefaultChannels;
    return out;
}

QString ProbeReplies::typeFromKey(const QString &key, int channels, const QStringList &nvr,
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

int ProbeReplies::streamRtspPort(const QVector<StreamUris> &streams)
{
    constexpr int kDefaultRtspPort = 554;
    for (const StreamUris &uris : streams) {
        const QUrl url(uris.main.trimmed());
        if (url.isValid() && url.scheme().compare(QLatin1String("rtsp"), Qt::CaseInsensitive) == 0)
            return url.port(kDefaultRtspPort);
    }
    return 0;
}
