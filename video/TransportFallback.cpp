#include "video/TransportFallback.h"

#include <QCoreApplication>

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace {

// FFmpeg's answer when the server refused the transport asked for at SETUP,
// there being no other one allowed in that attempt.
const int kTransportRefused = AVERROR(EPROTONOSUPPORT);

bool isRtsp(const QString &address)
{
    return address.startsWith(QLatin1String("rtsp"), Qt::CaseInsensitive);
}

} // namespace

TransportFallback::Opened TransportFallback::open(const QString &address, bool tcp,
                                                  const OpenOver &openOver,
                                                  const std::function<bool()> &stopped)
{
    Opened opened;
    opened.tcp = tcp;
    opened.result = openOver(tcp);
    if (opened.result != kTransportRefused || !isRtsp(address) || stopped())
        return opened;
    // A server that offers one transport only: the other one, at once.
    opened.tcp = !tcp;
    opened.result = openOver(!tcp);
    opened.bothRefused = opened.result == kTransportRefused;
    return opened;
}

QString TransportFallback::name(bool tcp)
{
    return tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

QString TransportFallback::bothRefusedText()
{
    return QCoreApplication::translate("TransportFallback", "сервер не принимает ни TCP, ни UDP");
}
