#pragma once

#include "core/DeviceInfo.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstdint>

// EverFocus recorders (vendor "everfocus"): video comes over the recorder's
// own CGI frame stream, named inside the system by an "everfocus://"
// pseudo-address. There is one stream per channel, no main/sub choice.
//
// Recorder time ("DVR seconds"): recorders report and take times as their
// local wall-clock reading counted as if it were UTC seconds since 1970.
namespace Everfocus {

// The recorder's default port, also where the device probe looks for one.
constexpr int kPort = 37777;

// "everfocus://user:pass@host:port/live/<channel>", port 37777 when not set.
QString liveUrl(const DeviceInfo &device, int channel);
// "everfocus://user:pass@host:port/archive/<channel>?from=<s>&to=<s>", the
// times in recorder seconds.
QString archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                   const QDateTime &to);

bool isPseudo(const QString &url);
// An "everfocus://" address whose path starts with "/live/".
bool isLivePseudo(const QString &url);

// A date-time's wall-clock reading counted as UTC seconds, and back (the
// result is a local date-time with the same date and clock reading).
int64_t toDvr(const QDateTime &time);
QDateTime fromDvr(int64_t seconds);

// One interval of a recorded day, in local time.
struct Span {
    QDateTime from;
    QDateTime to;
    int kind = 0; // 0 found by sampling; 2 alarm event; 1 motion or other event
};

// The recorded intervals of one channel (1-32) on one day, found by asking
// the recorder to play from hourly samples and narrowing the ends down to
// 15 s. With VISTORA_EF_EVENTS set, the recorder's event search adds its
// hits. Blocking, for a worker thread; error and cancel may be null. The
// only failure text is the one for a recorder that gave no frame at all.
// Days that are over are kept for the life of the process.
QVector<Span> recordedDay(const DeviceInfo &device, int channel, const QDate &day, QString *error,
                          const std::atomic<bool> *cancel);

} // namespace Everfocus
