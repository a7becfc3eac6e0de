// What a camera answers the PTZ client: Dahua's preset lines, the preset
// lists of Hikvision and ONVIF, the PTZ profile of a GetProfiles answer and
// the service addresses of GetCapabilities. A preset has a token; presets
// written back in the device's own form read the same; the profile chosen is
// a PTZ profile of the wanted video source; a service address comes from its
// own section of the capabilities, never from another's.

#include "fuzz/Fuzz.h"

#include "protocols/PtzClient.h"
#include "protocols/XmlText.h"

namespace {

using Presets = QVector<PtzClient::Preset>;

bool same(const Presets &a, const Presets &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].token != b[i].token || a[i].name != b[i].name)
            return false;
    return true;
}

void checkPresets(const QByteArray &bytes)
{
    const Presets dahua = PtzClient::dahuaPresets(bytes);
    QByteArray lines;
    for (int i = 0; i < dahua.size(); ++i) {
        FUZZ_ASSERT(!dahua[i].token.isEmpty() && dahua[i].token == dahua[i].token.trimmed(),
                    QStringLiteral("Dahua token [%1]").arg(dahua[i].token));
        lines += "table.presets[" + QByteArray::number(i) + "].Index=" + dahua[i].token.toUtf8() +
                 "\r\ntable.presets[" + QByteArray::number(i) + "].Name=" + dahua[i].name.toUtf8() +
                 "\r\n";
    }
    FUZZ_ASSERT(same(PtzClient::dahuaPresets(lines), dahua),
                QStringLiteral("Dahua presets written back read differently"));

    const Presets hik = PtzClient::hikvisionPresets(bytes);
    QString list = QStringLiteral("<PTZPresetList>");
    for (const PtzClient::Preset &p : hik) {
        FUZZ_ASSERT(!p.token.isEmpty() && p.token == p.token.trimmed() &&
                        p.name == p.name.trimmed(),
                    QStringLiteral("Hikvision preset [%1] [%2]").arg(p.token, p.name));
        list += QStringLiteral("<PTZPreset><enabled>true</enabled><id>%1</id>"
                               "<presetName>%2</presetName></PTZPreset>")
                    .arg(Fuzz::xmlEscaped(p.token), Fuzz::xmlEscaped(p.name));
    }
    FUZZ_ASSERT(
        same(PtzClient::hikvisionPresets((list + QStringLiteral("</PTZPresetList>")).toUtf8()),
             hik),
        QStringLiteral("Hikvision presets written back read differently"));

    const Presets onvif = PtzClient::onvifPresets(bytes);
    QString answer = QStringLiteral("<GetPresetsResponse>");
    for (const PtzClient::Preset &p : onvif) {
        FUZZ_ASSERT(!p.token.isEmpty() && p.name == p.name.trimmed(),
                    QStringLiteral("ONVIF preset [%1] [%2]").arg(p.token, p.name));
        answer += QStringLiteral("<Preset token=\"%1\"><Name>%2</Name><PTZPosition/></Preset>")
                      .arg(Fuzz::xmlEscaped(p.token), Fuzz::xmlEscaped(p.name));
    }
    FUZZ_ASSERT(
        same(PtzClient::onvifPresets((answer + QStringLiteral("</GetPresetsResponse>")).toUtf8()),
             onvif),
        QStringLiteral("ONVIF presets written back read differently"));
}

// A GetProfiles answer of up to eight profiles, three bytes each: its
// token, its video source, whether it has a PTZ configuration.
void checkProfile(const uint8_t *data, size_t size, int sourceIndex)
{
    QString xml = QStringLiteral("<GetProfilesResponse>");
    QStringList sources;
    struct Made {
        QString token;
        QString source;
        bool ptz;
    };
    QVector<Made> made;
    for (size_t at = 0; at + 3 <= size && made.size() < 8; at += 3) {
        const Made m{QStringLiteral("profile_%1").arg(data[at] % 16),
                     QStringLiteral("source %1").arg(data[at + 1] % 4), (data[at + 2] & 1) != 0};
        made.append(m);
        if (!sources.contains(m.source))
            sources.append(m.source);
        xml += QStringLiteral("<Profiles fixed=\"true\" token=\"%1\"><Name>%1</Name>"
                              "<VideoSourceConfiguration><SourceToken>%2</SourceToken>"
                              "</VideoSourceConfiguration>"
                              "<AudioSourceConfiguration><SourceToken>audio</SourceToken>"
                              "</AudioSourceConfiguration>%3</Profiles>")
                   .arg(m.token, m.source,
                        m.ptz ? QStringLiteral("<PTZConfiguration token=\"ptz\"/>") : QString());
    }
    xml += QStringLiteral("</GetProfilesResponse>");
    QString expected;
    const QString wanted = sources.value(sourceIndex);
    for (const Made &m : made) {
        if (m.ptz && (sources.size() <= 1 || m.source == wanted)) {
            expected = m.token;
            break;
        }
    }
    const QString chosen = ptzProfile(xml.toUtf8(), sourceIndex);
    FUZZ_ASSERT(chosen == expected,
                QStringLiteral("profile [%1] chosen for source %2, [%3] is the one")
                    .arg(chosen)
                    .arg(sourceIndex)
                    .arg(expected));
}

// Capabilities with the PTZ and media sections in either order, each with
// its address or without one, the address texts from the input.
void checkCapabilities(const QByteArray &bytes, uint8_t shape)
{
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    const QString ptz = Fuzz::xmlSafe(lines.value(0)).trimmed();
    const QString media = Fuzz::xmlSafe(lines.value(1)).trimmed();
    const bool ptzHas = shape & 1;
    const bool mediaHas = shape & 2;
    const auto section = [](const QString &name, bool has, const QString &address) {
        return QStringLiteral("<tt:%1><tt:Extension><tt:Other/></tt:Extension>%2</tt:%1>")
            .arg(name, has ? QStringLiteral("<tt:XAddr> %1 </tt:XAddr>").arg(Fuzz::xmlEscaped(address))
                           : QString());
    };
    const QString ptzPart = section(QStringLiteral("PTZ"), ptzHas, ptz);
    const QString mediaPart = section(QStringLiteral("Media"), mediaHas, media);
    const QString xml = QStringLiteral("<s:Envelope xmlns:s=\"s\" xmlns:tt=\"t\"><s:Body>"
                                       "<GetCapabilitiesResponse><Capabilities>%1%2"
                                       "</Capabilities></GetCapabilitiesResponse></s:Body>"
                                       "</s:Envelope>")
                            .arg(shape & 4 ? mediaPart + ptzPart : ptzPart + mediaPart);
    const QString readPtz = capsXAddr(xml.toUtf8(), QStringLiteral("PTZ"));
    const QString readMedia = capsXAddr(xml.toUtf8(), QStringLiteral("Media"));
    FUZZ_ASSERT(
        readPtz == (ptzHas ? ptz : QString()) && readMedia == (mediaHas ? media : QString()),
        QStringLiteral("PTZ [%1] media [%2] read as [%3] [%4]")
            .arg(ptzHas ? ptz : QString(), mediaHas ? media : QString(), readPtz, readMedia));

    const QString any = capsXAddr(bytes, QStringLiteral("PTZ"));
    FUZZ_ASSERT(any == any.trimmed(), QStringLiteral("[%1]").arg(any));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    checkPresets(bytes);
    if (size >= 2) {
        checkProfile(data + 2, size - 2, data[0] % 5);
        checkCapabilities(Fuzz::bytes(data + 2, size - 2), data[1]);
    }
    return 0;
}
