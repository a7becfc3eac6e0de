#pragma once

#include "core/DeviceInfo.h"
#include "protocols/XmeyeConnection.h"

#include <QDateTime>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

// XMeye / DVRIP recorders (vendor "xiongmai"): identification, the recorded
// intervals of a day, and archive video behind an "xmeye://" pseudo-address
// (played by Xmeye::Playback). The blocking functions open their own
// connection on the caller's worker thread and never touch the GUI.
namespace Xmeye {

// Date-time text of requests and replies, local time.
extern const char kTimeFmt[];

// What the device probe learns of a recorder.
struct Info {
    bool ok = false;
    QString error; // the open or login text; empty when ok
    QString model;
    QString serial;
    QString firmware;
    QString hardware;
    QString deviceType;
    int channels = 0;   // at least 1 when ok
    QStringList titles; // channel titles in device order
};

bool isPseudo(const QString &url);

// "xmeye://user:pass@host:port/archive/<channel>?from=<s>&to=<s>", port
// 34567 when the device's is 0 or less; seconds since the epoch.
QString archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                   const QDateTime &to);

// Logs in and asks SystemInfo and ChannelTitle. Blocking: each step ends at
// its deadline (6 s to connect, 10 s per exchange), and cancel (may be
// null) is seen within 200 ms in every wait; the caller drops the result
// once it is set.
Info probe(const QString &host, int port, const QString &user, const QString &password,
           const std::atomic<bool> *cancel = nullptr);

// The recorded intervals of a 1-based channel on one local day, in the
// device's order, without repeats. *error gets the open or login text; a
// refused listing ends without one. Cancel (may be null) is seen within
// 200 ms in every wait and before each page; the caller drops the result
// once it is set.
QVector<QPair<QDateTime, QDateTime>> recordedDay(const DeviceInfo &device, int channel,
                                                 const QDate &day, QString *error,
                                                 const std::atomic<bool> *cancel);

// The OPFileQuery request of a channel (1-based) and interval texts.
QJsonObject fileQuery(const QString &sid, int channel, const QString &begin, const QString &end);

} // namespace Xmeye
