// What a Hikvision recorder answers the archive search: pages of ISAPI
// search results, the time probe's search, and the device clock. Every item
// is one segment; a playback address is the item's own RTSP address with
// its times; a page written back in the recorder's form reads the same; the
// latest end is one of the answer's end times and no earlier than any; the
// clock's offset is what its zone says, at most 99:99 either way.

#include "fuzz/Fuzz.h"

#include "archive/HikSearchAnswers.h"

#include <cstdlib>

namespace {

const QString kSent = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");

// As the recorder writes an address: only "&" as "&amp;" (the reader
// undoes that alone).
QString escaped(const QString &text)
{
    QString out = text;
    return out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
}

const char *kindWord(int kind)
{
    switch (kind) {
    case RecordSegment::Motion:
        return "VMD";
    case RecordSegment::Alarm:
        return "AlarmInput";
    case RecordSegment::Manual:
        return "manual";
    default:
        return "CMR";
    }
}

QByteArray pageOf(const HikSearch::Page &page, int shift)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?><CMSearchResult><responseStatusStrg>%1"
                                 "</responseStatusStrg><matchList>")
                      .arg(page.more ? QStringLiteral("MORE") : QStringLiteral("OK"));
    for (const RecordSegment &s : page.segments) {
        QString uri;
        for (const Archive::HikUri &u : page.uris)
            if (u.start == s.start && u.end == s.end)
                uri = u.uri;
        xml +=
            QStringLiteral("<searchMatchItem><timeSpan><startTime>%1</startTime><endTime>%2"
                           "</endTime></timeSpan><mediaSegmentDescriptor><playbackURI>%3"
                           "</playbackURI></mediaSegmentDescriptor><metadataMatches>"
                           "<metadataDescriptor>recordType.meta.std-cgi.com/%4"
                           "</metadataDescriptor></metadataMatches></searchMatchItem>")
                .arg(s.start.isValid() ? s.start.addSecs(-shift).toString(kSent) + 'Z' : QString(),
                     s.end.isValid() ? s.end.addSecs(-shift).toString(kSent) + 'Z' : QString(),
                     escaped(uri), QLatin1String(kindWord(s.kind)));
    }
    return (xml + QStringLiteral("</matchList></CMSearchResult>")).toUtf8();
}

void checkPage(const QByteArray &bytes, int shift)
{
    const HikSearch::Page page = HikSearch::readPage(bytes, shift);
    FUZZ_ASSERT(page.segments.size() <= bytes.count("<searchMatchItem"),
                QStringLiteral("more segments than items"));
    FUZZ_ASSERT(page.uris.size() <= page.segments.size(),
                QStringLiteral("more addresses than items"));
    for (const Archive::HikUri &u : page.uris) {
        FUZZ_ASSERT(u.uri.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive) &&
                        u.start.isValid() && u.end.isValid(),
                    u.uri);
        bool own = false;
        for (const RecordSegment &s : page.segments)
            own = own || (s.start == u.start && s.end == u.end);
        FUZZ_ASSERT(own, QStringLiteral("[%1] with times of no item").arg(u.uri));
    }
    // Written back: only pages whose addresses are told apart by their times.
    bool distinct = true;
    for (int i = 0; i < page.segments.size(); ++i)
        for (int j = i + 1; j < page.segments.size(); ++j)
            distinct = distinct && !(page.segments[i].start == page.segments[j].start &&
                                     page.segments[i].end == page.segments[j].end);
    for (const Archive::HikUri &u : page.uris)
        distinct = distinct && !u.uri.contains(QLatin1Char('<'));
    if (!distinct)
        return;
    const HikSearch::Page again = HikSearch::readPage(pageOf(page, shift), shift);
    FUZZ_ASSERT(again.more == page.more && again.segments.size() == page.segments.size() &&
                    again.uris.size() == page.uris.size(),
                QStringLiteral("a page written back reads otherwise"));
    for (int i = 0; i < page.segments.size(); ++i)
        FUZZ_ASSERT(again.segments[i].start == page.segments[i].start &&
                        again.segments[i].end == page.segments[i].end &&
                        again.segments[i].kind == page.segments[i].kind,
                    QStringLiteral("item %1 written back reads otherwise").arg(i));
    for (int i = 0; i < page.uris.size(); ++i)
        FUZZ_ASSERT(again.uris[i].uri == page.uris[i].uri,
                    QStringLiteral("[%1] read as [%2]").arg(page.uris[i].uri, again.uris[i].uri));
}

void checkProbe(const QByteArray &bytes)
{
    const QDateTime latest = HikSearch::latestEnd(bytes);
    const HikSearch::Page page = HikSearch::readPage(bytes, 0);
    for (const RecordSegment &s : page.segments)
        FUZZ_ASSERT(!s.end.isValid() || (latest.isValid() && s.end <= latest),
                    QStringLiteral("an item ends after the latest end"));
}

void checkClock(const QByteArray &bytes)
{
    const HikSearch::Clock clock = HikSearch::readClock(bytes);
    FUZZ_ASSERT(std::abs(clock.offset) <= 99 * 3600 + 99 * 60 && (clock.known || clock.offset == 0),
                QString::number(clock.offset));
    // Both ways of saying UTC+3 read as such.
    const int hours = bytes.isEmpty() ? 3 : uchar(bytes[0]) % 15;
    const QByteArray local = QStringLiteral("<Time><localTime>2026-03-17T10:00:00+%1:30</localTime>"
                                            "<timeZone>XYZ9</timeZone></Time>")
                                 .arg(hours, 2, 10, QLatin1Char('0'))
                                 .toUtf8();
    const QByteArray posix = QStringLiteral("<Time><localTime>2026-03-17T10:00:00</localTime>"
                                            "<timeZone>CST-%1:30:00</timeZone></Time>")
                                 .arg(hours)
                                 .toUtf8();
    for (const QByteArray &answer : {local, posix}) {
        const HikSearch::Clock c = HikSearch::readClock(answer);
        FUZZ_ASSERT(c.known && c.offset == hours * 3600 + 1800 &&
                        c.now == QDateTime(QDate(2026, 3, 17), QTime(10, 0)),
                    QString::fromUtf8(answer));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray bytes = Fuzz::bytes(data, size);
    const int shift = size > 0 ? (int(data[0]) - 128) * 900 : 0;
    checkPage(bytes, shift);
    checkProbe(bytes);
    checkClock(bytes);
    return 0;
}
