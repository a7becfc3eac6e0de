#pragma once

#include "core/DeviceInfo.h"

#include <QString>

// Servers of the city video API (vendor "echd"). Channels are named by an
// "echd://" pseudo-address; the RTSP address is asked of the server when the
// stream is opened.
namespace Echd {

// "echd://user:pass@host:port/live/<channel>", port 80 when the HTTP port is
// not set, and "?stream=sub" for the second stream only.
QString liveUrl(const DeviceInfo &device, int channel, bool main);

bool isPseudo(const QString &url);

} // namespace Echd
