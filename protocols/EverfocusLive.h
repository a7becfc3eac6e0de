#pragma once

#include "protocols/PendingSource.h"

namespace Everfocus {

// Live video of one EverFocus recorder channel ("everfocus://.../live/N"), re-muxed to NUT at 13
// fps. Not in this build yet: start fails at once with a message saying so.
class Live : public PendingSource {
public:
    Live();
};

} // namespace Everfocus
