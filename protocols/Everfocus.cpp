#include "protocols/Everfocus.h"

#include "core/UrlCredentials.h"
#include "protocols/EverfocusCgi.h"
#include "protocols/PseudoUrl.h"

#include <QTimeZone>
#include <QUrl>

QString Everfocus::pseudo(const DeviceInfo &device, const QString &path, const QUrlQuery &query)
{
    const int port = device.port > 0 ? device.port : kPort;
    return PseudoUrl::build(QStringLiteral("everfocus"), device, port, path, query);
}

QString Everfocus::liveUrl(const DeviceInfo &device, int channel)
{
    return pseudo(device, QStringLiteral("/live/%1").arg(channel), QUrlQuery());
}

QString Everfocus::archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                              const QDateTime &to)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), QString::number(toDvr(from)));
    query.addQueryItem(QStringLiteral("to"), QString::number(toDvr(to)));
    return pseudo(device, QStringLiteral("/archive/%1").arg(channel), query);
}

bool Everfocus::isPseudo(const QString &url)
{
    return url.startsWith(QLatin1String("everfocus://"));
}

bool Everfocus::isLivePseudo(const QString &url)
{
    return isPseudo(url) && QUrl(url).path().startsWith(QLatin1String("/live/"));
}

int64_t Everfocus::toDvr(const QDateTime &time)
{
    return time.toSecsSinceEpoch() + time.offsetFromUtc();
}

QDateTime Everfocus::fromDvr(int64_t seconds)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    return QDateTime(utc.date(), utc.time(), Qt::LocalTime);
}

QString Everfocus::baseFromPseudo(const QUrl &pseudoUrl)
{
    QUrl base;
    base.setScheme(QStringLiteral("http"));
    base.setHost(pseudoUrl.host());
    base.setPort(pseudoUrl.port(kPort));
    UrlCredentials::set(base, pseudoUrl.userName(QUrl::FullyDecoded),
                        pseudoUrl.password(QUrl::FullyDecoded));
    return base.toString(QUrl::FullyEncoded);
}
