#include "video/InputWhitelist.h"

#include <QCoreApplication>

namespace {

const char kSchemeSeparator[] = "://";
const char kRtspProtocols[] = "rtsp,rtp,srtp,udp,tcp,tls";
const char kHttpProtocols[] = "http,https,tcp,tls,crypto";
const char kFileProtocols[] = "file";

} // namespace

namespace InputWhitelist {

QByteArray forUrl(const QString &url, QString *error)
{
    const int separator = url.indexOf(QLatin1String(kSchemeSeparator));
    if (separator < 0)
        return kFileProtocols;
    const QString scheme = url.left(separator).toLower();
    if (scheme == QLatin1String("rtsp") || scheme == QLatin1String("rtsps"))
        return kRtspProtocols;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return kHttpProtocols;
    if (error)
        *error = QCoreApplication::translate("", "Неподдерживаемый адрес потока: %1").arg(scheme);
    return {};
}

} // namespace InputWhitelist
