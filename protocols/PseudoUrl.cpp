#include "protocols/PseudoUrl.h"

#include "core/UrlCredentials.h"
#include "core/UrlHost.h"

#include <QUrl>

QString PseudoUrl::build(const QString &scheme, const DeviceInfo &device, int port,
                         const QString &path, const QUrlQuery &query)
{
    QUrl url;
    url.setScheme(scheme);
    UrlHost::set(url, device.host);
    url.setPort(port);
    UrlCredentials::set(url, device.user, device.password);
    url.setPath(path, QUrl::DecodedMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}
