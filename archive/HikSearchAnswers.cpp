#include "archive/HikSearchAnswers.h"

#include <QRegularExpression>

namespace {

const QString kLocalTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
const QString kItemOpen = QStringLiteral("<searchMatchItem");
const QString kItemClose = QStringLiteral("</searchMatchItem>");
const QString kEndOpen = QStringLiteral("<endTime>");
constexpr int kClockTextLength = 19; // yyyy-MM-ddTHH:mm:ss
constexpr int kItemSkip = 16;        // past an item that never closes
constexpr int kEndSkip = 9;          // past "<endTime>"
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;

int itemKind(const QString &item)
{
    const QString lower = item.toLower();
    if (lower.contains(QLatin1String("motion")) || lower.contains(QLatin1String("vmd")))
        return RecordSegment::Motion;
    if (lower.contains(QLatin1String("alarm")))
        return RecordSegment::Alarm;
    if (lower.contains(QLatin1String("manual")))
        return RecordSegment::Manual;
    return RecordSegment::Continuous;
}

bool deviceOffset(const QString &localTime, const QString &zone, int *offset)
{
    static const QRegularExpression timeOffset(QStringLiteral("([+-])(\\d{1,2}):?(\\d{2})$"));
    static const QRegularExpression posixZone(
        QStringLiteral("^[A-Za-z]+([+-]?)(\\d{1,2})(?::(\\d{2}))?"));
    if (localTime.size() > kClockTextLength) {
        const QRegularExpressionMatch match = timeOffset.match(localTime.mid(kClockTextLength));
        if (match.hasMatch()) {
            const int seconds = match.captured(2).toInt() * kSecondsPerHour +
                                match.captured(3).toInt() * kSecondsPerMinute;
            *offset = match.captured(1) == QLatin1String("-") ? -seconds : seconds;
            return true;
        }
    }
    const QRegularExpressionMatch match = posixZone.match(zone);
    if (!match.hasMatch()) {
        *offset = 0;
        return false;
    }
    const int seconds =
        match.captured(2).toInt() * kSecondsPerHour + match.captured(3).toInt() * kSecondsPerMinute;
    // POSIX zones count west of UTC as positive.
    *offset = match.captured(1) == QLatin1String("-") ? seconds : -seconds;
    return true;
}

} // namespace

HikSearch::Page HikSearch::readPage(const QByteArray &body, int shift)
{
    Page page;
    const QString text = QString::fromUtf8(body);
    for (int at = text.indexOf(kItemOpen); at >= 0;) {
        const int close = text.indexOf(kItemClose, at);
        const QString item = close < 0 ? text.mid(at) : text.mid(at, close - at);
        RecordSegment segment;
        segment.start =
            Archive::hikTime(Archive::xmlValue(item, QStringLiteral("startTime"))).addSecs(shift);
        segment.end =
            Archive::hikTime(Archive::xmlValue(item, QStringLiteral("endTime"))).addSecs(shift);
        segment.kind = itemKind(item);
        page.segments.append(segment);
        QString uri = Archive::xmlValue(item, QStringLiteral("playbackURI"));
        uri.replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (uri.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive) &&
            segment.start.isValid() && segment.end.isValid())
            page.uris.append({segment.start, segment.end, uri});
        at = text.indexOf(kItemOpen, close < 0 ? at + kItemSkip : close);
    }
    page.more = Archive::xmlValue(text, QStringLiteral("responseStatusStrg"))
                    .compare(QLatin1String("MORE"), Qt::CaseInsensitive) == 0;
    return page;
}

QDateTime HikSearch::latestEnd(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    QDateTime latest;
    for (int at = text.indexOf(kEndOpen); at >= 0; at = text.indexOf(kEndOpen, at + kEndSkip)) {
        const QDateTime end =
            Archive::hikTime(Archive::xmlValue(text, QStringLiteral("endTime"), at));
        if (end.isValid() && (!latest.isValid() || end > latest))
            latest = end;
    }
    return latest;
}

HikSearch::Clock HikSearch::readClock(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    const QString localTime = Archive::xmlValue(text, QStringLiteral("localTime"));
    Clock clock;
    clock.known =
        deviceOffset(localTime, Archive::xmlValue(text, QStringLiteral("timeZone")), &clock.offset);
    clock.now = QDateTime::fromString(localTime.left(kClockTextLength), kLocalTime);
    return clock;
}
