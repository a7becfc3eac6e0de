#pragma once

// Inside archive/ only: the time and text readers and the Hikvision caches
// that the playback addresses share with the recording search.

#include "core/DeviceInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

namespace Archive {

// How the archive of a vendor is searched; None: the vendor has no archive.
// The one table behind both supported and the search's dispatch.
enum class SearchKind { None, Dahua, Hikvision, Onvif, Trassir, Echd, Xmeye, HiChip, Everfocus };
SearchKind searchKind(const QString &vendor);

// A Hikvision ISAPI time ("2024-01-15T08:30:00Z", "…+03:00") read as local
// wall-clock time without any zone conversion; invalid when unreadable.
QDateTime hikTime(QString text);
// An ISO 8601 time in local time; a time without zone counts as UTC.
QDateTime fromOnvif(const QString &text);
// The trimmed text (nested text included) of the first element with this
// local name; empty when none.
QString xmlFirst(const QByteArray &xml, const QString &name);
// Plain text search: the trimmed text between "<name>" (at or after from)
// and the next "</name>"; empty when either is missing. No prefixes.
QString xmlValue(const QString &xml, const QString &name, int from = 0);

// One recording a Hikvision search reported, times already shifted to local.
struct HikUri {
    QDateTime start;
    QDateTime end;
    QString uri; // the device's RTSP playback URI, "&amp;" undone
};

bool hasHikShift(const QString &key);
void setHikShift(const QString &key, int shift);
// The URIs of key "/" channel: replaced by a first page, extended by later ones.
void storeHikUris(const QString &channelKey, const QVector<HikUri> &uris, bool firstPage);

} // namespace Archive
