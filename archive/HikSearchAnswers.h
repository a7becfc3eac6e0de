#pragma once

#include "archive/ArchiveInternal.h"
#include "archive/RecordSegment.h"

#include <QByteArray>
#include <QDateTime>
#include <QVector>

// What a Hikvision recorder answers the archive search, read apart from the
// requests: a page of ISAPI search results, the end times of the time
// probe's search, and the device clock of /ISAPI/System/time. Pure;
// reentrant.
namespace HikSearch {

// One page of search results, times shifted by shift seconds to local time.
struct Page {
    QVector<RecordSegment> segments; // one per item, in the answer's order
    // The items' RTSP playback addresses ("&amp;" undone) with valid times.
    QVector<Archive::HikUri> uris;
    bool more = false; // "responseStatusStrg" says MORE
};
Page readPage(const QByteArray &body, int shift);

// The latest valid "endTime" of an answer; invalid when there is none.
QDateTime latestEnd(const QByteArray &body);

// The device's clock: its local time and offset east of UTC in seconds,
// from the local time's own offset ("…+03:00") or else its POSIX zone
// ("CST-3:00:00" is UTC+3). known is false when neither says.
struct Clock {
    QDateTime now; // the local reading, without zone; invalid when unreadable
    int offset = 0;
    bool known = false;
};
Clock readClock(const QByteArray &body);

} // namespace HikSearch
