#pragma once

#include "core/DeviceInfo.h"

#include <QDateTime>
#include <QPair>
#include <QString>
#include <QVector>

#include <atomic>

// Servers of the city video API ЕЦХД (vendor "echd"): plain HTTP GET with the
// device's credentials, JSON replies, one camera per channel. Channels are
// named by an "echd://" pseudo-address; the RTSP address is asked of the
// server when the stream is opened (through Trassir::resolve).
//
// The blocking functions run on the caller's worker thread and poll the
// optional cancel flag (may be null); error-text pointers may be null. The
// camera list is cached per server and user for 300 s (see EchdApi.h).
namespace Echd {

// One camera of the server.
struct Camera {
    QString id;      // what the API wants as "cameraid"; never empty in a list
    int channel = 0; // the server's own channel number; 0 when missing
    QString name;
    QString status;
};

// The device's vendor key is exactly "echd".
bool isServer(const DeviceInfo &device);
bool isPseudo(const QString &url);

// "echd://user:pass@host:port/live/<channel>", port 80 when the HTTP port is
// not set, and "?stream=sub" for the second stream only.
QString liveUrl(const DeviceInfo &device, int channel, bool main);
// ".../archive/<channel>?from=<s>&to=<s>", seconds since the epoch.
QString archiveUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                   const QDateTime &to);

// The server's cameras, fetched now (the cache is refreshed).
QVector<Camera> cameras(const DeviceInfo &device, QString *error, const std::atomic<bool> *cancel);

// The RTSP address the server gives for the pseudo-address; empty on
// failure. Archive addresses end in "#npt=0&clock=<UTC start>Z".
QString resolve(const QString &url, QString *error, const std::atomic<bool> *cancel);

// The recorded intervals of one local day, clipped to it, ascending.
QVector<QPair<QDateTime, QDateTime>> recordedDay(const DeviceInfo &device, int channel,
                                                 const QDate &day, QString *error,
                                                 const std::atomic<bool> *cancel);

} // namespace Echd
