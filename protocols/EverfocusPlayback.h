#pragma once

#include "protocols/PendingSource.h"

namespace Everfocus {

// Archive playback of an EverFocus recorder ("everfocus://" other than live), re-muxed to NUT at 13
// fps. Not in this build yet: start fails at once with a message saying so.
class Playback : public PendingSource {
public:
    Playback();
};

} // namespace Everfocus
