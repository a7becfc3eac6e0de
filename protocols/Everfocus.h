#pragma once

#include "core/DeviceInfo.h"

#include <QString>

// EverFocus recorders (vendor "everfocus"): video comes over the recorder's
// own CGI frame stream, named inside the system by an "everfocus://"
// pseudo-address. There is one stream per channel, no main/sub choice.
namespace Everfocus {

// "everfocus://user:pass@host:port/live/<channel>", port 37777 when not set.
QString liveUrl(const DeviceInfo &device, int channel);

bool isPseudo(const QString &url);
// An "everfocus://" address whose path starts with "/live/".
bool isLivePseudo(const QString &url);

} // namespace Everfocus
