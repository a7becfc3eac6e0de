#include "video/PlaybackFragment.h"

#include <QUrlQuery>

namespace {

const QString kMarker = QStringLiteral("#npt=");
const QString kOffsetKey = QStringLiteral("npt");
const QString kClockKey = QStringLiteral("clock");
const QString kClockFormat = QStringLiteral("yyyyMMdd'T'HHmmss'Z'");

} // namespace

QString PlaybackFragment::append(const QString &url, qint64 offsetSeconds, const QDateTime &clock)
{
    return url + kMarker + QString::number(offsetSeconds) + QLatin1Char('&') + kClockKey +
           QLatin1Char('=') + clock.toString(kClockFormat);
}

PlaybackFragment::Parts PlaybackFragment::split(const QString &url)
{
    Parts parts;
    const int at = url.lastIndexOf(kMarker);
    if (at < 0) {
        parts.url = url;
        return parts;
    }
    parts.found = true;
    parts.url = url.left(at);
    const QUrlQuery query(url.mid(at + 1));
    bool ok = false;
    const qint64 offset = query.queryItemValue(kOffsetKey).toLongLong(&ok);
    parts.offset = ok && offset > 0 ? offset : 0;
    parts.clock = query.queryItemValue(kClockKey, QUrl::FullyDecoded);
    return parts;
}
