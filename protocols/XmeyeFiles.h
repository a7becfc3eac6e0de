#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QVector>

// What an XMeye recorder answers an OPFileQuery, read apart from the
// connection that asks: the recorded intervals of one page of the listing
// and the first file's name. Pure; reentrant.
namespace Xmeye {

// One page of the file list.
struct FilePage {
    // The files not seen before (by name and begin time) that begin before
    // they end, in the answer's order; local times.
    QVector<QPair<QDateTime, QDateTime>> intervals;
    int files = 0;     // entries on the page, repeated or broken ones too
    QString lastBegin; // the last entry's begin time as written: the next page starts there
};

// Reads a page, adding every entry's key to *seen, so that a repeat on a
// later page counts once.
FilePage readFilePage(const QJsonObject &reply, QSet<QString> *seen);

// The name of the first file of a listing; empty when there is none.
QString firstFileName(const QJsonObject &reply);

} // namespace Xmeye
