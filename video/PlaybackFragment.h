#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The fragment an archive playback address may end in: "#npt=<seconds>&clock=
// yyyyMMddTHHmmssZ". It tells the player to start that many seconds into the
// stream the address opens, and which wall-clock time that point is. The
// fragment is never sent to the device: readers cut it off before opening.
// Pure functions on text; reentrant.
namespace PlaybackFragment {

// What a reader takes from an address.
struct Parts {
    QString url;        // the address without the fragment
    qint64 offset = 0;  // seconds into the stream; 0 when absent, negative or unreadable
    QString clock;      // "yyyyMMddTHHmmssZ" as written (FFmpeg wants it as Latin-1); may be empty
    bool found = false; // the address carried a fragment
};

// The address with the fragment appended: offset in whole seconds (written
// only when above 0 by the one writer) and the wall-clock time of that point
// in the device's own time base, the "Z" being a fixed letter.
QString append(const QString &url, qint64 offsetSeconds, const QDateTime &clock);

// Splits an address at its last "#npt=". Without one the address is returned
// unchanged with an offset of 0 and no clock.
Parts split(const QString &url);

} // namespace PlaybackFragment
