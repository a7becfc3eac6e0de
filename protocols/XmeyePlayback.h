#pragma once

#include "protocols/PendingSource.h"

namespace Xmeye {

// Archive playback of an XMeye/DVRIP recorder ("xmeye://"): raw H.264 or H.265 as the stream says.
// Not in this build yet: start fails at once with a message saying so.
class Playback : public PendingSource {
public:
    Playback();
};

} // namespace Xmeye
