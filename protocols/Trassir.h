#pragma once

#include "core/DeviceInfo.h"

#include <QString>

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

} // namespace Trassir
