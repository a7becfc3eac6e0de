#pragma once

#include "core/DeviceInfo.h"

#include <QString>

#include <atomic>

// TRASSIR servers (vendor "trassir_server"). Their RTSP addresses carry a
// token the SDK hands out on request, so the system names a channel by a
// "trassir://" pseudo-address that holds what is needed to ask for it later,
// on the thread that opens the stream.
namespace Trassir {

// "trassir://user:pass@host:httpPort/live/<channel>?stream=main|sub&video=<rtspPort>[&trust=1]"
QString liveUrl(const DeviceInfo &device, int channel, bool main);

// True for "trassir://" and for "echd://" addresses: both resolve through
// this adapter.
bool isPseudo(const QString &url);

// A pseudo-address turned into something FFmpeg can open.
struct Resolved {
    QString url;         // RTSP or HTTP address to open; empty on failure
    QString playCommand; // archive only: the request that starts the opened stream
    QString error;       // why url is empty; may itself be empty
};

// Asks the TRASSIR server (for "echd://" addresses the ЕЦХД server) for a
// playable address of the pseudo-address. Blocking, on the caller's thread;
// polls the stop flag (may be null).
Resolved resolve(const QString &url, std::atomic<bool> *stop);

// Sends the archive play command of an opened archive stream to the server;
// does nothing for live streams (empty command). Blocking; call it once the
// input is open.
void afterOpen(const Resolved &resolved, std::atomic<bool> *stop);

} // namespace Trassir
