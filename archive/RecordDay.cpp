#include "archive/RecordDay.h"

#include <algorithm>

namespace {

constexpr qint64 kOverlongSeconds = 172800; // 48 h
constexpr qint64 kMergeGapSeconds = 2;

} // namespace

RecordDay::Normalised RecordDay::normalise(const QVector<RecordSegment> &found, const QDate &date)
{
    Normalised out;
    const QDateTime dayStart(date, QTime(0, 0));
    const QDateTime dayEnd(date.addDays(1), QTime(0, 0));
    QVector<RecordSegment> kept;
    for (RecordSegment segment : found) {
        if (!segment.start.isValid() || !segment.end.isValid() || segment.end <= dayStart ||
            segment.start >= dayEnd)
            continue;
        if (segment.start.secsTo(segment.end) > kOverlongSeconds &&
            (!out.overlongStart.isValid() || segment.start < out.overlongStart))
            out.overlongStart = segment.start;
        segment.start = std::max(segment.start, dayStart);
        segment.end = std::min(segment.end, dayEnd);
        if (segment.start < segment.end)
            kept.append(segment);
    }
    // Equal starts by kind: segments of one kind that start together meet
    // in the walk below, so the day comes out the same whatever order the
    // device listed them in.
    std::sort(kept.begin(), kept.end(), [](const RecordSegment &a, const RecordSegment &b) {
        return a.start < b.start || (a.start == b.start && a.kind < b.kind);
    });

    for (const RecordSegment &segment : kept) {
        if (!out.segments.isEmpty()) {
            RecordSegment &last = out.segments.last();
            if (last.kind == segment.kind &&
                segment.start.toSecsSinceEpoch() - last.end.toSecsSinceEpoch() <=
                    kMergeGapSeconds) {
                last.end = std::max(last.end, segment.end);
                continue;
            }
        }
        out.segments.append(segment);
    }
    return out;
}
