#pragma once

#include "archive/RecordSegment.h"

#include <QByteArray>
#include <QString>
#include <QVector>

// What a Dahua recorder's media-file finder answers, read apart from the
// requests: the search object of factory.create, whether findFile found
// anything, and a page of findNextFile. Pure; reentrant.
namespace DahuaSearch {

// Whether a factory.create answer (trimmed) begins "result=", with the
// object after it, trimmed, in *object.
bool created(const QByteArray &body, QString *object);
// Whether findFile's answer says "OK" (a day without files says otherwise).
bool found(const QByteArray &body);

// One findNextFile page: its "found" count and a segment per item, in
// ascending item index, the kind from the item's flags and events.
struct Page {
    int found = 0;
    QVector<RecordSegment> segments;
};
Page readPage(const QByteArray &body);

} // namespace DahuaSearch
