// Datagrams from the LAN that answer a discovery search: Dahua (DHIP header
// and JSON), Hikvision SADP (XML) and ONVIF WS-Discovery ProbeMatch (SOAP).
// Whatever a device announces, a found device names a valid IPv4 address (its
// own announcement or the sender), says so when that is not the sender, and
// carries a port in range and a normalised MAC. A ProbeMatch's web port is
// that of its service address on the sender (or of its only address), its
// name and hardware are what its scopes say, and values a device writes into
// its addresses and scopes read back as they were.

#include "fuzz/Fuzz.h"

#include "discovery/FoundDevice.h"
#include "discovery/IpRanges.h"
#include "discovery/LanDiscovery.h"
#include "discovery/OnvifDiscovery.h"

#include <QUrl>

namespace {

const QString kSender = QStringLiteral("127.0.0.7");

void check(const FoundDevice &d)
{
    quint32 unused = 0;
    FUZZ_ASSERT(d.sender == kSender, d.sender);
    FUZZ_ASSERT(parseIpv4(d.ip, &unused), QStringLiteral("address [%1]").arg(d.ip));
    FUZZ_ASSERT(d.ip == d.sender || d.note.contains(d.sender),
                QStringLiteral("another address without a note: %1").arg(d.ip));
    FUZZ_ASSERT(d.httpPort >= 0 && d.httpPort <= 65535, QString::number(d.httpPort));
    FUZZ_ASSERT(!d.mac.contains(QLatin1Char('-')) && d.mac == d.mac.toUpper() &&
                    d.mac == d.mac.trimmed(),
                d.mac);
}

QByteArray probeMatch(const QString &scopes, const QString &xaddrs)
{
    return QStringLiteral("<?xml version=\"1.0\"?><e:Envelope "
                          "xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
                          "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\"><e:Body>"
                          "<d:ProbeMatches><d:ProbeMatch><d:Scopes>%1</d:Scopes>"
                          "<d:XAddrs>%2</d:XAddrs></d:ProbeMatch></d:ProbeMatches></e:Body>"
                          "</e:Envelope>")
        .arg(scopes, xaddrs)
        .toUtf8();
}

QString scope(const QString &kind, const QString &value)
{
    return QStringLiteral("onvif://www.onvif.org/%1/%2")
        .arg(kind, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

// What the device wrote: the input's first two lines as name and hardware,
// its first bytes as the port of the address on the sender.
void checkWritten(const QByteArray &bytes)
{
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    const QString name = lines.value(0);
    const QString hardware = lines.value(1);
    const int port =
        bytes.size() >= 2 ? 1 + (uint8_t(bytes[0]) << 8 | uint8_t(bytes[1])) % 65535 : 80;
    const QString scopes =
        QStringList{scope(QStringLiteral("type"), QStringLiteral("video_encoder")),
                    scope(QStringLiteral("name"), name),
                    scope(QStringLiteral("hardware"), hardware)}
            .join(QLatin1Char(' '));
    const QString own = QStringLiteral("http://%1:%2/onvif/device_service").arg(kSender).arg(port);
    const QString other = QStringLiteral("http://127.0.0.9:8999/onvif/device_service");
    for (const QString &xaddrs : {other + QLatin1Char(' ') + own, own + QLatin1Char(' ') + other}) {
        const OnvifDiscovery::Answer a =
            OnvifDiscovery::answer(probeMatch(scopes, xaddrs), kSender);
        FUZZ_ASSERT(a.httpPort == port,
                    QStringLiteral("port %1 read as %2").arg(port).arg(a.httpPort));
        FUZZ_ASSERT(a.name == name && a.hardware == hardware,
                    QStringLiteral("[%1] [%2] read as [%3] [%4]")
                        .arg(name, hardware, a.name, a.hardware));
    }
    // The only address, on another host (behind a NAT): still its port.
    const OnvifDiscovery::Answer single = OnvifDiscovery::answer(
        probeMatch(scopes, QStringLiteral("http://127.0.0.9:%1/").arg(port)), kSender);
    FUZZ_ASSERT(single.httpPort == port, QString::number(single.httpPort));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    // Qt's JSON parser leaks on a repeated key (the Dahua answer's body is
    // the JSON from the first "{"): not ours to find.
    const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(bytes) ||
                                Fuzz::jsonRepeatsKey(bytes.mid(qMax(0, bytes.indexOf('{')))));

    FoundDevice d;
    if (LanDiscovery::dahuaAnswer(bytes, kSender, &d)) {
        FUZZ_ASSERT(d.vendor == QLatin1String("dahua") && d.source == QLatin1String("Dahua"),
                    d.vendor);
        check(d);
    }
    FoundDevice s;
    if (LanDiscovery::sadpAnswer(bytes, kSender, &s)) {
        FUZZ_ASSERT(s.vendor == QLatin1String("hikvision"), s.vendor);
        check(s);
    }
    const OnvifDiscovery::Answer a = OnvifDiscovery::answer(bytes, kSender);
    FUZZ_ASSERT(a.httpPort >= 0 && a.httpPort <= 65535, QString::number(a.httpPort));
    // Decoding never makes a value longer than the datagram.
    FUZZ_ASSERT(a.name.size() <= bytes.size() && a.hardware.size() <= bytes.size(),
                QStringLiteral("a name of %1 characters").arg(a.name.size()));
    checkWritten(bytes);
    return 0;
}
