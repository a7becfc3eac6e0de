#pragma once

#include "archive/RecordSearch.h"
#include "archive/RecordSegment.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QPair>
#include <QString>
#include <QVector>

// What an ONVIF recorder answers the Profile G search, read apart from the
// requests: the search service of GetServices, the recordings and events of
// the result requests, and the day's segments built from them. Pure;
// reentrant.
namespace OnvifSearch {

// The XAddr of the (last) service whose namespace is the search service's,
// as the device wrote it; empty when there is none.
QString searchAddress(const QByteArray &body);

// One GetRecordingSearchResults answer: the recordings with a token, and
// whether the search state says it is over.
struct Recordings {
    QVector<RecordSearch::OnvifRec> list;
    bool completed = false;
};
Recordings readRecordings(const QByteArray &body);

// The channel's recording: the first whose token ends in the channel's
// number (trailing non-digits aside), else the channel-th one; -1 when none.
int chooseRecording(const QVector<RecordSearch::OnvifRec> &recordings, int channel);

// One GetEventSearchResults answer: the recording-history events with a
// valid time and whether data was present from then on.
struct Events {
    QVector<QPair<QDateTime, bool>> list;
    bool completed = false;
};
Events readEvents(const QByteArray &body);

// The day's continuous segments from its events (in any order) and the
// recording's earliest and latest times: from each start of data to the
// next end, the time before a first end when the recording began earlier,
// and an open start up to the recording's latest time or the day's end;
// without events, the recording's whole span when it touches the day.
QVector<RecordSegment> buildSegments(QVector<QPair<QDateTime, bool>> events,
                                     const QDateTime &earliest, const QDateTime &latest,
                                     const QDate &date);

} // namespace OnvifSearch
