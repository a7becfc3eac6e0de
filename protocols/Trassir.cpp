#include "protocols/Trassir.h"

#include "protocols/Echd.h"
#include "protocols/PseudoUrl.h"

namespace {

const QString kScheme = QStringLiteral("trassir");

// The common tail of live and archive addresses: the RTSP port the server's
// video comes from, and whether its certificate is self-signed.
QString pseudo(const DeviceInfo &device, const QString &path, QUrlQuery query)
{
    query.addQueryItem(QStringLiteral("video"), QString::number(device.rtspPort));
    if (device.trustSelfSigned)
        query.addQueryItem(QStringLiteral("trust"), QStringLiteral("1"));
    return PseudoUrl::build(kScheme, device, device.httpPort, path, query);
}

} // namespace

QString Trassir::liveUrl(const DeviceInfo &device, int channel, bool main)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("stream"),
                       main ? QStringLiteral("main") : QStringLiteral("sub"));
    return pseudo(device, QStringLiteral("/live/%1").arg(channel), query);
}

bool Trassir::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("trassir://")) || Echd::isPseudo(url);
}
