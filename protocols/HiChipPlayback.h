#pragma once

#include "protocols/PendingSource.h"

namespace HiChip {

// Archive playback of a HiChip/CamHi memory card ("hichip://"), re-muxed to NUT at 25 fps.
// Not in this build yet: start fails at once with a message saying so.
class Playback : public PendingSource {
public:
    Playback();
};

} // namespace HiChip
