// The Hikvision recorders' ISAPI content search, preceded once per device by
// a time probe that learns whether the recorder keeps its recordings in
// local time or in UTC.

#include "archive/ArchiveInternal.h"
#include "archive/HikSearchAnswers.h"
#include "archive/RecordSearch.h"
#include "protocols/XmlText.h"

#include <QUuid>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kSearchPath = QStringLiteral("/ISAPI/ContentMgmt/search");
const QString kTimePath = QStringLiteral("/ISAPI/System/time");
const QString kSentTime = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");
const char kDebugVar[] = "VISTORA_DEBUG";
constexpr int kHttpOk = 200;
constexpr int kUnauthorized = 401;
constexpr int kTrackStep = 100;
constexpr int kPageSize = 100;
constexpr int kProbeResults = 50;
constexpr int kMaxSegments = 4999;
constexpr int kSameZoneSeconds = 1800; // closer offsets count as no offset
constexpr int kProbeBackSeconds = 600; // the probe looks this far before now
constexpr int kProbeAheadSeconds = 86400;
constexpr int kProbeMatchSeconds = 899; // a running recording ends this close to now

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
        const HikSearch::Clock clock = HikSearch::readClock(body);
        deviceNow = clock.now;
        utcOffset = clock.offset;
        if (status != kHttpOk || !clock.known || !deviceNow.isValid()) {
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
    const QDateTime latestEnd = HikSearch::latestEnd(body);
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
    const HikSearch::Page page = HikSearch::readPage(body, Archive::hikShift(dev));
    segments += page.segments;
    Archive::storeHikUris(Archive::hikKey(dev) + QLatin1Char('/') + QString::number(channel),
                          page.uris, position == 0);
    const int items = page.segments.size();
    if (page.more && items > 0 && segments.size() <= kMaxSegments) {
        hikSearch(position + items);
        return;
    }
    finish(QString());
}
