// OnvifClient's device query: clock, identity, media service, profiles and
// one stream address per profile, turned into one main/sub pair per source.

#include "protocols/OnvifClient.h"
#include "protocols/XmlText.h"

#include <QHash>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

const QString kDeviceNs = QStringLiteral("http://www.onvif.org/ver10/device/wsdl");
const QString kMediaNs = QStringLiteral("http://www.onvif.org/ver10/media/wsdl");
const QString kSchemaNs = QStringLiteral("http://www.onvif.org/ver10/schema");
const QStringList kStreamSchemes = {QStringLiteral("rtsp"), QStringLiteral("rtsps"),
                                    QStringLiteral("http"), QStringLiteral("https")};

qint64 area(const OnvifClient::Profile &profile)
{
    return qint64(profile.width) * profile.height;
}

} // namespace

QString OnvifClient::mediaAddress(const QByteArray &xml)
{
    return capsXAddr(xml, QStringLiteral("Media"));
}

QVector<OnvifClient::Profile> OnvifClient::parseProfiles(const QByteArray &xml)
{
    QVector<OnvifClient::Profile> found;
    QXmlStreamReader reader(xml);
    OnvifClient::Profile current;
    int depth = 0;
    int profileDepth = 0;
    bool inProfile = false;
    bool inEncoder = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QStringRef name = reader.name();
            if (inProfile && name == QLatin1String("SourceToken") &&
                current.sourceToken.isEmpty()) {
                current.sourceToken = reader.readElementText().trimmed();
                continue;
            }
            if (inProfile && inEncoder && name == QLatin1String("Width") && current.width == 0) {
                current.width = reader.readElementText().trimmed().toInt();
                continue;
            }
            if (inProfile && inEncoder && name == QLatin1String("Height") && current.height == 0) {
                current.height = reader.readElementText().trimmed().toInt();
                continue;
            }
            ++depth;
            if (name == QLatin1String("Profiles")) {
                current = OnvifClient::Profile();
                current.token = reader.attributes().value(QLatin1String("token")).toString();
                profileDepth = depth;
                inProfile = true;
            } else if (inProfile && name == QLatin1String("VideoEncoderConfiguration")) {
                inEncoder = true;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            const QStringRef name = reader.name();
            if (name == QLatin1String("VideoEncoderConfiguration"))
                inEncoder = false;
            if (name == QLatin1String("Profiles") && inProfile && depth == profileDepth) {
                if (!current.token.isEmpty() && current.width > 0)
                    found.append(current);
                inProfile = false;
            }
            --depth;
        }
    }
    return found;
}

void OnvifClient::query(const QString &host, int port, const QString &user, const QString &password)
{
    setTarget(host, port, user, password);
    result = OnvifResult();
    profiles.clear();
    done = false;
    ++queryGeneration;
    step1Clock();
}

void OnvifClient::step1Clock()
{
    post(deviceUrl, QStringLiteral("<GetSystemDateAndTime xmlns=\"%1\"/>").arg(kDeviceNs), false,
         [this](const QByteArray &answer) {
             readClock(answer);
             step2Identity();
         });
}

void OnvifClient::step2Identity()
{
    post(deviceUrl, QStringLiteral("<GetDeviceInformation xmlns=\"%1\"/>").arg(kDeviceNs), true,
         [this](const QByteArray &answer) {
             result.manufacturer = firstText(answer, QStringLiteral("Manufacturer"));
             result.model = firstText(answer, QStringLiteral("Model"));
             result.firmware = firstText(answer, QStringLiteral("FirmwareVersion"));
             result.serial = firstText(answer, QStringLiteral("SerialNumber"));
             step3Media();
         });
}

void OnvifClient::step3Media()
{
    post(
        deviceUrl,
        QStringLiteral("<GetCapabilities xmlns=\"%1\"><Category>Media</Category></GetCapabilities>")
            .arg(kDeviceNs),
        true, [this](const QByteArray &answer) {
            const QString reported = mediaAddress(answer);
            if (!reported.isEmpty())
                mediaUrl = reported;
            QUrl url(fixHost(mediaUrl), QUrl::TolerantMode);
            // An address that names no host of the device (none, broken or
            // without a host) is none: the device's usual one serves.
            if (!url.isValid() || url.host().isEmpty())
                url = QUrl(QStringLiteral("http://%1:%2/onvif/media_service").arg(host).arg(port),
                           QUrl::TolerantMode);
            url.setPort(port);
            mediaUrl = url.toString(QUrl::FullyEncoded);
            step3Profiles();
        });
}

void OnvifClient::step3Profiles()
{
    post(mediaUrl, QStringLiteral("<GetProfiles xmlns=\"%1\"/>").arg(kMediaNs), true,
         [this](const QByteArray &answer) {
             profiles = parseProfiles(answer);
             if (profiles.isEmpty()) {
                 fail(tr("ONVIF: у устройства нет видеопрофилей"));
                 return;
             }
             step4Uris(0);
         });
}

void OnvifClient::step4Uris(int index)
{
    if (index >= profiles.size()) {
        finish();
        return;
    }
    const QString body =
        QStringLiteral("<GetStreamUri xmlns=\"%1\"><StreamSetup>"
                       "<Stream xmlns=\"%2\">RTP-Unicast</Stream>"
                       "<Transport xmlns=\"%2\"><Protocol>RTSP</Protocol></Transport>"
                       "</StreamSetup><ProfileToken>%3</ProfileToken></GetStreamUri>")
            .arg(kMediaNs, kSchemaNs, profiles.at(index).token.toHtmlEscaped());
    post(mediaUrl, body, true, [this, index](const QByteArray &answer) {
        profiles[index].uri = acceptedStreamUrl(firstText(answer, QStringLiteral("Uri")));
        step4Uris(index + 1);
    });
}

QString OnvifClient::acceptedStreamUrl(const QString &reported) const
{
    if (reported.isEmpty())
        return QString();
    const QString fixed = fixHost(reported);
    const QUrl url(fixed, QUrl::TolerantMode);
    // A bare path would be opened as a local file.
    if (!url.isValid() || url.host().isEmpty() ||
        !kStreamSchemes.contains(url.scheme(), Qt::CaseInsensitive))
        return QString();
    return fixed;
}

QVector<StreamUris> OnvifClient::streamPairs(const QVector<Profile> &profiles)
{
    QStringList keys;
    QHash<QString, QVector<Profile>> groups;
    for (const Profile &profile : profiles) {
        if (profile.uri.isEmpty())
            continue;
        const QString key = profile.sourceToken.isEmpty() ? profile.token : profile.sourceToken;
        if (!groups.contains(key))
            keys.append(key);
        groups[key].append(profile);
    }
    QVector<StreamUris> pairs;
    for (const QString &key : keys) {
        QVector<Profile> group = groups.value(key);
        std::stable_sort(group.begin(), group.end(),
                         [](const Profile &a, const Profile &b) { return area(a) > area(b); });
        StreamUris pair;
        pair.main = group.at(0).uri;
        if (group.size() >= 2 && group.at(1).uri != pair.main)
            pair.sub = group.at(1).uri;
        pairs.append(pair);
    }
    return pairs;
}

void OnvifClient::finish()
{
    result.streams = streamPairs(profiles);
    if (result.streams.isEmpty()) {
        fail(tr("ONVIF: не удалось получить адреса потоков"));
        return;
    }
    done = true;
    result.ok = true;
    emit finished(result);
}
