#pragma once

// How many connection attempts one part of the program may keep open at
// once: a quarter of the open-file limit (the decoders, the other network
// checks and the program's own files need the rest), at least 8, and never
// more than the part itself wants. The status monitor's checks and the
// network scanner each take their share. Any thread.
namespace ConnectionBudget {

int fit(int wanted);

} // namespace ConnectionBudget
