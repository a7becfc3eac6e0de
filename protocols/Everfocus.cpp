#include "protocols/Everfocus.h"

#include "protocols/PseudoUrl.h"

#include <QUrl>

namespace {

constexpr int kDefaultPort = 37777;

QString pseudo(const DeviceInfo &device, const QString &path, const QUrlQuery &query)
{
    const int port = device.port > 0 ? device.port : kDefaultPort;
    return PseudoUrl::build(QStringLiteral("everfocus"), device, port, path, query);
}

} // namespace

QString Everfocus::liveUrl(const DeviceInfo &device, int channel)
{
    return pseudo(device, QStringLiteral("/live/%1").arg(channel), QUrlQuery());
}

bool Everfocus::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("everfocus://"));
}

bool Everfocus::isLivePseudo(const QString &url)
{
    return isPseudo(url) && QUrl(url).path().startsWith(QLatin1String("/live/"));
}
