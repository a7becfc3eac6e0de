// Datagrams from the LAN that answer a discovery search: Dahua (DHIP header
// and JSON), Hikvision SADP (XML) and ONVIF WS-Discovery ProbeMatch (SOAP).
// Whatever a device announces, a found device names a valid IPv4 address (its
// own announcement or the sender), says so when that is not the sender, and
// carries a port in range and a normalised MAC.

#include "fuzz/Fuzz.h"

#include "discovery/FoundDevice.h"
#include "discovery/IpRanges.h"
#include "discovery/LanDiscovery.h"
#include "discovery/OnvifDiscovery.h"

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
    return 0;
}
