#include "discovery/StreamRecheck.h"

#include "core/StreamUrl.h"
#include "video/StreamDecoder.h"
#include "video/TransportFallback.h"

#include <QCoreApplication>

namespace {

const QString kCustomVendor = QStringLiteral("custom");
// As long as the device dialog measures a stream it chooses the transport by.
constexpr int kMeasureMs = 2500;
constexpr int kOpenMs = 8000;

QString tr(const char *text)
{
    return QCoreApplication::translate("StreamRecheck", text);
}

StreamDecoder::Measurement measured(const QString &url, bool tcp)
{
    return StreamDecoder::measure(url, tcp, kMeasureMs, kOpenMs);
}

} // namespace

namespace StreamRecheck {

bool applies(const DeviceInfo &device)
{
    return device.vendor == kCustomVendor;
}

Streams streamsOf(const DeviceInfo &device)
{
    Streams streams;
    streams.mainUrl = buildStreamUrl(device, device.firstChannel, true);
    const QString sub = buildStreamUrl(device, device.firstChannel, false);
    if (sub != streams.mainUrl)
        streams.subUrl = sub;
    streams.tcp = device.tcp;
    return streams;
}

Outcome run(const Streams &streams)
{
    Outcome outcome;
    if (streams.mainUrl.isEmpty()) {
        outcome.text = tr("Нет адреса основного потока");
        return outcome;
    }
    // The transport the operator chose, while it brings video.
    const StreamDecoder::Measurement own = measured(streams.mainUrl, streams.tcp);
    StreamDecoder::Measurement other;
    outcome.tcp = streams.tcp;
    if (!own.ok) {
        other = measured(streams.mainUrl, !streams.tcp);
        if (!other.ok) {
            const StreamDecoder::Measurement &tcp = streams.tcp ? own : other;
            const StreamDecoder::Measurement &udp = streams.tcp ? other : own;
            outcome.text = tr("Видео основного потока не получено (TCP: %1, UDP: %2)")
                               .arg(tcp.error, udp.error);
            return outcome;
        }
        outcome.tcp = !streams.tcp;
    }
    if (!streams.subUrl.isEmpty()) {
        const StreamDecoder::Measurement sub = measured(streams.subUrl, outcome.tcp);
        if (!sub.ok) {
            outcome.text = tr("Видео доп. потока не получено (%1: %2)")
                               .arg(TransportFallback::name(outcome.tcp), sub.error);
            return outcome;
        }
    }
    outcome.ok = true;
    outcome.text = tr("Потоки проверены · транспорт %1").arg(TransportFallback::name(outcome.tcp));
    if (!own.ok)
        outcome.text += tr(" (%1: %2)").arg(TransportFallback::name(streams.tcp), own.error);
    return outcome;
}

} // namespace StreamRecheck
