// What an ONVIF device answers the device query: the media service address
// of GetCapabilities, the profiles of GetProfiles, and the main/sub pairs
// made of them. The media address comes from the Media section, never from
// another service's; a profile has a token and a width, and profiles written
// back read the same; there is one pair per video source that has an
// address, its main stream the largest picture, its sub stream another
// address of the same source.

#include "fuzz/Fuzz.h"

#include "protocols/OnvifClient.h"

#include <QSet>

#include <algorithm>

namespace {

using Profile = OnvifClient::Profile;

QByteArray profilesAnswer(const QVector<Profile> &profiles)
{
    QString xml = QStringLiteral("<s:Envelope xmlns:s=\"s\" xmlns:tt=\"t\"><s:Body>"
                                 "<trt:GetProfilesResponse xmlns:trt=\"m\">");
    for (const Profile &p : profiles)
        xml += QStringLiteral("<trt:Profiles fixed=\"true\" token=\"%1\"><tt:Name>n</tt:Name>"
                              "<tt:VideoSourceConfiguration token=\"v\"><tt:SourceToken>%2"
                              "</tt:SourceToken><tt:Bounds x=\"0\"/></tt:VideoSourceConfiguration>"
                              "<tt:VideoEncoderConfiguration token=\"e\"><tt:Encoding>H264"
                              "</tt:Encoding><tt:Resolution><tt:Width>%3</tt:Width><tt:Height>%4"
                              "</tt:Height></tt:Resolution></tt:VideoEncoderConfiguration>"
                              "<tt:Extension><tt:Width>1</tt:Width></tt:Extension>"
                              "</trt:Profiles>")
                   // One arg() for all four: a token holding "%1" must stay text.
                   .arg(Fuzz::xmlEscaped(p.token), Fuzz::xmlEscaped(p.sourceToken),
                        QString::number(p.width), QString::number(p.height));
    return (xml + QStringLiteral("</trt:GetProfilesResponse></s:Body></s:Envelope>")).toUtf8();
}

QString described(const Profile &p)
{
    return QStringLiteral("profile [%1] source [%2] %3x%4")
        .arg(p.token, p.sourceToken, QString::number(p.width), QString::number(p.height));
}

QString listed(const QVector<Profile> &profiles)
{
    QStringList lines;
    for (const Profile &p : profiles)
        lines << described(p);
    return lines.join(QLatin1Char('\n'));
}

bool same(const QVector<Profile> &a, const QVector<Profile> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].token != b[i].token || a[i].sourceToken != b[i].sourceToken ||
            a[i].width != b[i].width || a[i].height != b[i].height)
            return false;
    return true;
}

void checkProfiles(const QByteArray &bytes)
{
    const QVector<Profile> found = OnvifClient::parseProfiles(bytes);
    for (const Profile &p : found)
        FUZZ_ASSERT(!p.token.isEmpty() && p.width > 0 && p.uri.isEmpty(), described(p));
    FUZZ_ASSERT(found.size() <= bytes.count("Profiles"), QStringLiteral("more profiles than held"));
    const QVector<Profile> again = OnvifClient::parseProfiles(profilesAnswer(found));
    FUZZ_ASSERT(same(again, found),
                QStringLiteral("profiles written back read differently:\n%1\nagain:\n%2")
                    .arg(listed(found), listed(again)));
}

// Profiles of four bytes each (token, source, width, height), each with an
// address of its own, and pairs made of them.
void checkPairs(const uint8_t *data, size_t size)
{
    QVector<Profile> profiles;
    for (size_t at = 0; at + 4 <= size && profiles.size() < 64; at += 4) {
        Profile p;
        p.token = QStringLiteral("p%1").arg(data[at] % 8);
        p.sourceToken = data[at + 1] & 0x80 ? QString() : QStringLiteral("s%1").arg(data[at + 1] % 4);
        p.width = data[at + 2] * 16;
        p.height = data[at + 3] * 9;
        if (data[at + 1] & 0x40)
            p.uri = QStringLiteral("rtsp://127.0.0.1/%1/%2").arg(p.token).arg(p.width);
        profiles.append(p);
    }
    const QVector<StreamUris> pairs = OnvifClient::streamPairs(profiles);
    QStringList keys;
    for (const Profile &p : profiles) {
        const QString key = p.sourceToken.isEmpty() ? p.token : p.sourceToken;
        if (!p.uri.isEmpty() && !keys.contains(key))
            keys.append(key);
    }
    FUZZ_ASSERT(pairs.size() == keys.size(),
                QStringLiteral("%1 pairs for %2 sources").arg(pairs.size()).arg(keys.size()));
    for (int i = 0; i < pairs.size(); ++i) {
        qint64 largest = -1;
        QSet<QString> uris;
        qint64 mainArea = -1;
        for (const Profile &p : profiles) {
            const QString key = p.sourceToken.isEmpty() ? p.token : p.sourceToken;
            if (key != keys[i] || p.uri.isEmpty())
                continue;
            largest = qMax(largest, qint64(p.width) * p.height);
            uris.insert(p.uri);
            if (p.uri == pairs[i].main)
                mainArea = qMax(mainArea, qint64(p.width) * p.height);
        }
        FUZZ_ASSERT(uris.contains(pairs[i].main) && mainArea == largest,
                    QStringLiteral("source %1: main [%2]").arg(keys[i], pairs[i].main));
        FUZZ_ASSERT(pairs[i].sub.isEmpty() ||
                        (uris.contains(pairs[i].sub) && pairs[i].sub != pairs[i].main),
                    QStringLiteral("source %1: sub [%2]").arg(keys[i], pairs[i].sub));
    }
}

// Capabilities with device, media and PTZ sections in an order of the
// input, the media one with its address or without.
void checkMedia(const QByteArray &bytes, uint8_t shape)
{
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    const QString media = Fuzz::xmlSafe(lines.value(0)).trimmed();
    const QString other = Fuzz::xmlSafe(lines.value(1)).trimmed();
    const bool has = shape & 1;
    const auto section = [](const QString &name, const QString &address) {
        return QStringLiteral("<tt:%1><tt:Capabilities/>%2</tt:%1>")
            .arg(name, address.isNull() ? QString()
                                        : QStringLiteral("<tt:XAddr>%1</tt:XAddr>").arg(Fuzz::xmlEscaped(address)));
    };
    QStringList parts{section(QStringLiteral("Device"), QStringLiteral("http://d/") + other),
                      section(QStringLiteral("Media"), has ? media : QString()),
                      section(QStringLiteral("PTZ"), QStringLiteral("http://p/") + other)};
    std::rotate(parts.begin(), parts.begin() + shape / 2 % 3, parts.end());
    const QByteArray answer = QStringLiteral("<s:Envelope xmlns:s=\"s\" xmlns:tt=\"t\"><s:Body>"
                                             "<GetCapabilitiesResponse>"
                                             "<Capabilities>%1</Capabilities>"
                                             "</GetCapabilitiesResponse></s:Body></s:Envelope>")
                                  .arg(parts.join(QString()))
                                  .toUtf8();
    const QString read = OnvifClient::mediaAddress(answer);
    FUZZ_ASSERT(read == (has ? media : QString()),
                QStringLiteral("media [%1] read as [%2]").arg(has ? media : QString(), read));
    const QString any = OnvifClient::mediaAddress(bytes);
    FUZZ_ASSERT(any == any.trimmed(), any);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    checkProfiles(bytes);
    if (size >= 1) {
        checkPairs(data + 1, size - 1);
        checkMedia(Fuzz::bytes(data + 1, size - 1), data[0]);
    }
    return 0;
}
