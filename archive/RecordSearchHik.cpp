// The Hikvision recorders' ISAPI content search, preceded once per device by
// a time probe that learns whether the recorder keeps its recordings in
// local time or in UTC.

#include "archive/ArchiveInternal.h"
#include "archive/RecordSearch.h"
#include "protocols/XmlText.h"

#include <QRegularExpression>
#include <QUuid>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kSearchPath = QStringLiteral("/ISAPI/ContentMgmt/search");
const QString kTimePath = QStringLiteral("/ISAPI/System/time");
const QString kSentTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
const QString kLocalTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");
const QString kItemOpen = QStringLiteral("<searchMatchItem");
const QString kItemClose = QStringLiteral("</searchMatchItem>");
const QString kEndOpen = QStringLiteral("<endTime>");
const char kDebugVar[] = "VISTORA_DEBUG";
constexpr int kHttpOk = 200;
constexpr int kUnauthorized = 401;
constexpr int kTrackStep = 100;
constexpr int kPageSize = 100;
constexpr int kProbeResults = 50;
constexpr int kMaxSegments = 4999;
constexpr int kClockTextLength = 19;   // yyyy-MM-ddTHH:mm:ss
constexpr int kSameZoneSeconds = 1800; // closer offsets count as no offset
constexpr int kProbeBackSeconds = 600; // the probe looks this far before now
constexpr int kProbeAheadSeconds = 86400;
constexpr int kProbeMatchSeconds = 899; // a running recording ends this close to now
constexpr int kItemSkip = 16;           // past an item that never closes
constexpr int kEndSkip = 9;             // past "<endTime>"
constexpr int kSecondsPerHour = 3600;
constexpr int kSecondsPerMinute = 60;

QString searchBody(const QString &id, int track, const QDateTime &from, const QDateTime &to,
                   int maxResults, int position)
{
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><CMSearchDescription><searchID>%1"
               "</searchID><trackList><trackID>%2</trackID></trackList><timeSpanList><timeSpan>"
               "<startTime>%3</startTime><endTime>%4</endTime></timeSpan></timeSpanList>"
               "<maxResults>%5</maxResults><searchResultPostion>%6</searchResultPostion>"
               "<metadataList><metadataDescriptor>//recordType.meta.std-cgi.com"
               "</metadataDescriptor></metadataList></CMSearchDescription>")
        .arg(id)
        .arg(track)
        .arg(from.toString(kSentTime), to.toString(kSentTime))
        .arg(maxResults)
        .arg(position);
}

QString newSearchId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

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

// The offset east of UTC in seconds from the device's local time ("…+03:00")
// or else its POSIX zone ("CST-3:00:00" is UTC+3); false when neither says.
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

void debugTimeBase(const QString &host, const QString &base)
{
    if (!qEnvironmentVariableIsSet(kDebugVar))
        return;
    std::fprintf(stderr, "%s",
                 QStringLiteral("hikvision %1: время ISAPI — %2\n")
                     .arg(host, base)
                     .toLocal8Bit()
                     .constData());
    std::fflush(stderr);
}

} // namespace

void RecordSearch::hikSearch(int position)
{
    if (position == 0 && !probed) {
        hikProbe();
        return;
    }
    if (position == 0)
        searchToken = newSearchId();
    const int shift = Archive::hikShift(dev);
    const QDateTime from = QDateTime(date, QTime(0, 0)).addSecs(-shift);
    const QDateTime to = QDateTime(date, QTime(23, 59, 59)).addSecs(-shift);
    request(
        kSearchPath,
        searchBody(searchToken, channel * kTrackStep + 1, from, to, kPageSize, position).toUtf8(),
        [this, position](int status, const QByteArray &body) {
            hikResults(position, status, body);
        });
}

void RecordSearch::hikProbe()
{
    probed = true;
    if (Archive::hasHikShift(Archive::hikKey(dev))) {
        hikSearch(0);
        return;
    }
    request(kTimePath, QByteArray(), [this](int status, const QByteArray &body) {
        const QString text = QString::fromUtf8(body);
        const QString localTime = Archive::xmlValue(text, QStringLiteral("localTime"));
        int offset = 0;
        const bool known =
            deviceOffset(localTime, Archive::xmlValue(text, QStringLiteral("timeZone")), &offset);
        deviceNow = QDateTime::fromString(localTime.left(kClockTextLength), kLocalTime);
        utcOffset = offset;
        if (status != kHttpOk || !known || !deviceNow.isValid()) {
            hikSearch(0); // nothing cached: the next search probes again
            return;
        }
        if (std::abs(utcOffset) < kSameZoneSeconds) {
            Archive::setHikShift(Archive::hikKey(dev), 0);
            hikSearch(0);
            return;
        }
        hikProbeSearch(0);
    });
}

void RecordSearch::hikProbeSearch(int attempt)
{
    // Attempt 0 looks for the running recording in local time, attempt 1 in UTC.
    const QDateTime from = deviceNow.addSecs((attempt == 0 ? 0 : -utcOffset) - kProbeBackSeconds);
    const QDateTime to = deviceNow.addSecs(std::abs(utcOffset) + kProbeAheadSeconds);
    request(
        kSearchPath,
        searchBody(newSearchId(), channel * kTrackStep + 1, from, to, kProbeResults, 0).toUtf8(),
        [this, attempt](int status, const QByteArray &body) {
            hikProbeAnswer(attempt, status, body);
        });
}

void RecordSearch::hikProbeAnswer(int attempt, int status, const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    QDateTime latestEnd;
    for (int at = text.indexOf(kEndOpen); at >= 0; at = text.indexOf(kEndOpen, at + kEndSkip)) {
        const QDateTime end =
            Archive::hikTime(Archive::xmlValue(text, QStringLiteral("endTime"), at));
        if (end.isValid() && (!latestEnd.isValid() || end > latestEnd))
            latestEnd = end;
    }
    const auto near = [&latestEnd](const QDateTime &clock) {
        return latestEnd.isValid() && std::abs(latestEnd.secsTo(clock)) <= kProbeMatchSeconds;
    };
    const bool local = near(deviceNow);
    if (local || near(deviceNow.addSecs(-utcOffset))) {
        const int shift = local ? 0 : utcOffset;
        Archive::setHikShift(Archive::hikKey(dev), shift);
        debugTimeBase(dev.host, shift != 0 ? QStringLiteral("UTC") : QStringLiteral("местное"));
        hikSearch(0);
        return;
    }
    if (attempt == 0 && status == kHttpOk) {
        hikProbeSearch(1);
        return;
    }
    debugTimeBase(dev.host, QStringLiteral("не определено (нет текущей записи), считаем местным"));
    hikSearch(0);
}

void RecordSearch::hikResults(int position, int status, const QByteArray &body)
{
    if (status == kUnauthorized) {
        finish(tr("Нет прав на просмотр архива (проверьте логин и пароль)"));
        return;
    }
    if (status != kHttpOk) {
        finish(tr("Устройство не ответило на поиск записей (HTTP %1)").arg(status));
        return;
    }
    // A page that is not whole XML is no page: read as one, it would say
    // "nothing recorded" or leave recordings out.
    if (!isXmlDocument(body)) {
        finish(tr("Ответ устройства на поиск записей не разобран"));
        return;
    }
    const QString text = QString::fromUtf8(body);
    const int shift = Archive::hikShift(dev);
    QVector<Archive::HikUri> uris;
    int items = 0;
    for (int at = text.indexOf(kItemOpen); at >= 0;) {
        const int close = text.indexOf(kItemClose, at);
        const QString item = close < 0 ? text.mid(at) : text.mid(at, close - at);
        RecordSegment segment;
        segment.start =
            Archive::hikTime(Archive::xmlValue(item, QStringLiteral("startTime"))).addSecs(shift);
        segment.end =
            Archive::hikTime(Archive::xmlValue(item, QStringLiteral("endTime"))).addSecs(shift);
        segment.kind = itemKind(item);
        segments.append(segment);
        ++items;
        QString uri = Archive::xmlValue(item, QStringLiteral("playbackURI"));
        uri.replace(QLatin1String("&amp;"), QLatin1String("&"));
        if (uri.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive) &&
            segment.start.isValid() && segment.end.isValid())
            uris.append({segment.start, segment.end, uri});
        at = text.indexOf(kItemOpen, close < 0 ? at + kItemSkip : close);
    }
    Archive::storeHikUris(Archive::hikKey(dev) + QLatin1Char('/') + QString::number(channel), uris,
                          position == 0);
    const bool more = Archive::xmlValue(text, QStringLiteral("responseStatusStrg"))
                          .compare(QLatin1String("MORE"), Qt::CaseInsensitive) == 0;
    if (more && items > 0 && segments.size() <= kMaxSegments) {
        hikSearch(position + items);
        return;
    }
    finish(QString());
}
