// The recorded intervals a search collected for a day, as devices report
// them (out of order, overlapping, past the day, without times, days long),
// made into what the search reports. In a zone with daylight saving time, on
// the days the clocks change: every segment lies inside the day and ends
// after it starts, the list is in order of start, no recorded time of a kind
// is lost, an edge of a reported segment is an edge of a collected one,
// normalising again changes nothing, and the clock warning names a segment
// of over 48 hours.

#include "fuzz/Fuzz.h"

#include "archive/RecordDay.h"

#include <algorithm>
#include <ctime>

namespace {

const QDate kDays[] = {QDate(2026, 3, 29), QDate(2026, 10, 25), QDate(2026, 3, 17),
                       QDate(2024, 2, 29)};

int16_t be16(const uint8_t *p)
{
    return int16_t(uint16_t(p[0] << 8 | p[1]));
}

// Five bytes a segment: flags (kind, missing times, a long scale, a
// fraction of a second), then the start and the length, 3 s a unit (an
// hour a unit with the long scale), around the day's start.
QVector<RecordSegment> segmentsOf(const uint8_t *data, size_t size, const QDateTime &dayStart)
{
    QVector<RecordSegment> found;
    for (size_t at = 0; at + 5 <= size; at += 5) {
        const uint8_t flags = data[at];
        const qint64 unit = flags & 0x10 ? 3600 : 3;
        const qint64 ms = (flags >> 5) * 125;
        RecordSegment s;
        s.kind = flags & 3;
        const qint64 start = dayStart.toMSecsSinceEpoch() + be16(data + at + 1) * unit * 1000 + ms;
        const qint64 end = start + be16(data + at + 3) * unit * 1000;
        if (!(flags & 4))
            s.start = QDateTime::fromMSecsSinceEpoch(start);
        if (!(flags & 8))
            s.end = QDateTime::fromMSecsSinceEpoch(end);
        found.append(s);
    }
    return found;
}

bool inside(const RecordSegment &inner, const RecordSegment &outer)
{
    return inner.kind == outer.kind && outer.start <= inner.start && inner.end <= outer.end;
}

bool before(const RecordSegment &a, const RecordSegment &b)
{
    return std::make_tuple(a.start, a.end, a.kind) < std::make_tuple(b.start, b.end, b.kind);
}

bool sameSet(QVector<RecordSegment> a, QVector<RecordSegment> b)
{
    std::sort(a.begin(), a.end(), before);
    std::sort(b.begin(), b.end(), before);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const RecordSegment &x, const RecordSegment &y) {
                          return x.start == y.start && x.end == y.end && x.kind == y.kind;
                      });
}

QString text(const RecordSegment &s)
{
    return QStringLiteral("%1..%2 kind %3")
        .arg(s.start.toString(Qt::ISODateWithMs), s.end.toString(Qt::ISODateWithMs))
        .arg(s.kind);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool zone = [] {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        return true;
    }();
    Q_UNUSED(zone);
    Fuzz::start();
    if (size < 1)
        return 0;
    const QDate date = kDays[data[0] % 4];
    const QDateTime dayStart(date, QTime(0, 0));
    const QDateTime dayEnd(date.addDays(1), QTime(0, 0));
    const QVector<RecordSegment> found = segmentsOf(data + 1, size - 1, dayStart);

    const RecordDay::Normalised day = RecordDay::normalise(found, date);
    const QVector<RecordSegment> &out = day.segments;
    FUZZ_ASSERT(out.size() <= found.size(), QStringLiteral("more segments than were found"));
    for (int i = 0; i < out.size(); ++i) {
        FUZZ_ASSERT(dayStart <= out[i].start && out[i].start < out[i].end && out[i].end <= dayEnd,
                    text(out[i]));
        FUZZ_ASSERT(i == 0 || out[i - 1].start <= out[i].start,
                    QStringLiteral("%1 after %2").arg(text(out[i]), text(out[i - 1])));
        const auto edgeOf = [&](const QDateTime &t, bool start) {
            return std::any_of(found.begin(), found.end(), [&](const RecordSegment &f) {
                const QDateTime edge =
                    start ? std::max(f.start, dayStart) : std::min(f.end, dayEnd);
                return f.kind == out[i].kind && f.start.isValid() && f.end.isValid() && edge == t;
            });
        };
        FUZZ_ASSERT(edgeOf(out[i].start, true) && edgeOf(out[i].end, false),
                    QStringLiteral("%1 was not collected").arg(text(out[i])));
    }

    QDateTime earliestOverlong;
    for (const RecordSegment &f : found) {
        if (!f.start.isValid() || !f.end.isValid() || f.end <= dayStart || f.start >= dayEnd)
            continue;
        RecordSegment clipped{std::max(f.start, dayStart), std::min(f.end, dayEnd), f.kind};
        if (clipped.start < clipped.end)
            FUZZ_ASSERT(std::any_of(out.begin(), out.end(),
                                    [&](const RecordSegment &o) { return inside(clipped, o); }),
                        QStringLiteral("%1 was lost").arg(text(clipped)));
        if (f.start.secsTo(f.end) > 172800 &&
            (!earliestOverlong.isValid() || f.start < earliestOverlong))
            earliestOverlong = f.start;
    }
    FUZZ_ASSERT(
        day.overlongStart == earliestOverlong,
        QStringLiteral("the clock warning names %1, the earliest segment over 48 hours "
                       "starts %2")
            .arg(day.overlongStart.toString(Qt::ISODate), earliestOverlong.toString(Qt::ISODate)));

    FUZZ_ASSERT(sameSet(RecordDay::normalise(out, date).segments, out),
                QStringLiteral("normalising again changed the day"));
    return 0;
}
