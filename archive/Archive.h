#pragma once

#include "core/DeviceInfo.h"

#include <QDateTime>
#include <QString>

// Where a channel's archive is read from, whether a device offers one, and
// the address that plays or downloads a period of it. Plain functions that
// only build text; the one process-wide source value and the Hikvision
// caches (filled by the recording search) are their only state.
//
// GUI thread: source, setSource, playbackUrl and downloadUrl. The Hikvision
// caches are guarded by a mutex of their own, held only to look up or store.
namespace Archive {

enum Source { Device = 0, Server = 1 };

Source source();
// Neither saves nor signals: the archive page keeps "archive/source".
void setSource(Source source);

// Archive::Server always; Archive::Device for the vendors that have a search.
bool supported(const DeviceInfo &device, Source source);

// The address that plays channel (1-based) from from to to; empty when none
// can be built (no recording-service client, a vendor without archive).
// A Hikvision address that opens a whole recording begun before from ends
// in the fragment "#npt=N&clock=yyyyMMddTHHmmssZ" (see below).
QString playbackUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                    const QDateTime &to, Source source);

// The address that downloads the period, writing the FFmpeg input format it
// needs to *format (when given); empty (format untouched) when the device
// offers no download.
QString downloadUrl(const DeviceInfo &device, int channel, const QDateTime &from,
                    const QDateTime &to, QString *format, Source source);

// "rtsp://[user:[password]@]host:port": the port always written, no path;
// a user without a password keeps the colon.
QString rtspBase(const DeviceInfo &device);
// The time in UTC as "yyyyMMdd't'HHmmss'z'" (TP-Link VIGI playback).
QString vigiTime(const QDateTime &time);

bool isHik(const DeviceInfo &device);
// "host:httpPort": the key of the Hikvision caches.
QString hikKey(const DeviceInfo &device);
// Seconds the device's recording times lie behind local time (0 when it
// reports local time or nothing was learnt yet).
int hikShift(const DeviceInfo &device);

} // namespace Archive
