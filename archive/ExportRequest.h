#pragma once

#include <QByteArray>
#include <QString>

// One export: where to read a channel's period, which file to write and how.
// A plain value, built by the export dialog, queued by the export window and
// executed by ExportJob.
struct ExportRequest {
    QString title;         // the channel's name, for the window only
    QString url;           // RTSP, HTTP(S) or vendor pseudo-address, maybe with "#npt=" fragment
    QString inputFormat;   // FFmpeg input format to force ("dhav", "matroska"); empty: probe
    bool realtime = false; // a playback address: ends once the position reaches durationSec
    double durationSec = 0;
    QString outPath; // forward slashes; ".mp4" or ".mkv" chooses the muxer
    int quality = 0; // 0 copy; 1..3 H.264 at increasing strength
    bool audio = true;
    bool fastProbeFragmented = false; // short probing and fragmented MP4
    bool rtspTcp = true;
    QByteArray httpHeaders; // extra header lines, each ending in CRLF
};
