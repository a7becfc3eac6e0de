#pragma once

#include <QByteArray>
#include <QPair>
#include <QString>
#include <QVector>

#include <cstdint>

// The recorder's short CGI answers read into values, apart from the
// requests that fetch them. Times are recorder seconds (see Everfocus.h).
namespace Everfocus {

// The stream id of a register_stream answer: the whole trimmed body when it
// is 32 hex digits, else empty.
QString streamId(const QByteArray &body);

// The recorder clock of a DvrInfo.xml answer ("<cur_time>"), or 0 when the
// answer holds none.
int64_t recorderClock(const QByteArray &dvrInfo);

// The search id (32 hex digits) that starting an event search hands out;
// empty when the answer has none.
QString searchId(const QByteArray &reply);
// Whether a poll of the search says it is over: done, or refused.
bool searchOver(const QByteArray &reply);
// The hits of a search answer for the channel (1-based), in the answer's
// order, as (start, end) recorder seconds; a hit that does not end after it
// starts lasts one second.
QVector<QPair<int64_t, int64_t>> searchHits(const QByteArray &reply, int channel);

} // namespace Everfocus
