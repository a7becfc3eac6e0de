#pragma once

#include "core/DeviceInfo.h"
#include "protocols/TrassirSdk.h"

#include <QByteArray>
#include <QDateTime>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>

// TRASSIR servers (vendor "trassir_server"): an SDK over HTTPS that hands out
// video tokens. Their RTSP addresses carry such a token, so the system names
// a channel by a "trassir://" pseudo-address that holds what is needed to ask
// for it later, on the thread that opens the stream.
//
// The blocking functions run on the caller's worker thread and poll the
// optional cancel flag (may be null); logins are cached per server, user and
// password for the whole process (see TrassirSdk.h).
namespace Trassir {

// The device's vendor key is exactly "trassir_server".
bool isServer(const DeviceInfo &device);

// True for "trassir://" and for "echd://" addresses: both resolve through
// this adapter.
bool isPseudo(const QString &url);

// "trassir://user:pass@host:httpPort/live/<channel>?stream=main|sub&video=<rtspPort>[&trust=1]";
// "trust" only when the record's own flag says so.
QString liveUrl(const DeviceInfo &device, int channel, bool main);
// ".../archive/<channel>?from=<s>&to=<s>&video=<rtspPort>[&trust=1]", seconds since the epoch.
QString archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                   const QDateTime &to);

// What a "trassir://" address asks for, read back from it: the server with
// the credentials, ports and trust it carries, and the stream. Not valid
// unless the path has exactly two parts ("/live/<n>", "/archive/<n>").
struct Target {
    Sdk::Server server;
    bool valid = false;
    bool archive = false;
    int channel = 0;
    QString stream;  // "main", "sub", or "archive_main" for the archive
    qint64 from = 0; // archive: seconds since the epoch
    qint64 to = 0;
};
Target readPseudo(const QString &url);

// A pseudo-address turned into something FFmpeg can open.
struct Resolved {
    QString url;        // RTSP address to open; empty on failure
    QString playCmd;    // archive only: the HTTPS request that starts the opened stream
    bool trust = false; // send playCmd without the certificate check
    QString error;      // why url is empty, or why an archive's playCmd is missing
};

// Asks the TRASSIR server (for "echd://" addresses the ЕЦХД server) for a
// playable address. Blocking: up to several SDK requests of 8 s each.
Resolved resolve(const QString &url, const std::atomic<bool> *cancel);

// Sends the archive play command once the input is open; nothing for live
// streams. Its reply and failure are ignored. Blocking, at most 8 s.
void afterOpen(const Resolved &resolved, const std::atomic<bool> *cancel);

// The channel names the server gives the device's user, channel n at
// position n - 1, after a new login; with an error text (empty on success).
QPair<QString, QStringList> channels(const DeviceInfo &device);

// The recorded intervals of one local day of a channel, ascending, to the
// second, end exclusive. An empty list with no text when the server's
// calendar excludes the day. Blocking: from about a second to a minute.
QVector<QPair<QDateTime, QDateTime>> recordedDay(const DeviceInfo &device, int channel,
                                                 const QDate &day, QString *error,
                                                 const std::atomic<bool> *cancel);

// Reads one poll of a day's archive events (a bare array, or the array in
// "events"): true once the day's timeline came, its runs appended to *runs;
// a calendar event sets *absent to whether it leaves the day out.
bool dayEvents(const QByteArray &body, const QDate &day, QVector<QPair<QDateTime, QDateTime>> *runs,
               bool *absent);

// Runs of set bits in a timeline text (one hex digit per four seconds, bit 8
// first) as (start second, end second) of the day, end exclusive; characters
// that are not hex digits are skipped, and bits past the day's 86400 seconds
// are ignored.
QVector<QPair<int, int>> decodeTimeline(const QString &text);

} // namespace Trassir
