#include "protocols/Trassir.h"

#include "protocols/Echd.h"
#include "protocols/PseudoUrl.h"

#include <QCoreApplication>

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

Trassir::Resolved Trassir::resolve(const QString &url, std::atomic<bool> *stop)
{
    Resolved resolved;
    // The servers' SDK and city API are not in this build yet; say so rather
    // than leave the tile waiting.
    if (Echd::isPseudo(url))
        resolved.error = QCoreApplication::translate(
            "", "ЕЦХД API: подключение к серверу ещё не входит в эту сборку");
    else
        resolved.error = QCoreApplication::translate(
            "", "TRASSIR: подключение к серверу ещё не входит в эту сборку");
    return resolved;
}

void Trassir::afterOpen(const Resolved &resolved, std::atomic<bool> *stop)
{
    // Nothing resolves to an archive stream yet, so there is no play command
    // to send.
}
