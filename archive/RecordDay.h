#pragma once

#include "archive/RecordSegment.h"

#include <QDate>
#include <QDateTime>
#include <QVector>

// The recorded intervals a search collected for one local day, made into
// what it reports: segments outside the day or without valid times dropped,
// the rest clipped to the day, sorted by start (equal starts by kind), and
// each joined to the one before it when both have the same kind and at most
// 2 s lie between them (segments of different kinds may overlap). Pure;
// reentrant.
namespace RecordDay {

struct Normalised {
    QVector<RecordSegment> segments;
    // The earliest start of a segment in the day that lasts over 48 hours
    // (the device's clock was off); invalid when there is none.
    QDateTime overlongStart;
};

Normalised normalise(const QVector<RecordSegment> &found, const QDate &date);

} // namespace RecordDay
