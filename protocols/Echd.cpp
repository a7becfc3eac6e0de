#include "protocols/Echd.h"

#include "protocols/PseudoUrl.h"

namespace {

constexpr int kDefaultHttpPort = 80;

QString pseudo(const DeviceInfo &device, const QString &path, const QUrlQuery &query)
{
    const int port = device.httpPort > 0 ? device.httpPort : kDefaultHttpPort;
    return PseudoUrl::build(QStringLiteral("echd"), device, port, path, query);
}

} // namespace

QString Echd::liveUrl(const DeviceInfo &device, int channel, bool main)
{
    QUrlQuery query;
    if (!main)
        query.addQueryItem(QStringLiteral("stream"), QStringLiteral("sub"));
    return pseudo(device, QStringLiteral("/live/%1").arg(channel), query);
}

bool Echd::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("echd://"));
}
