#include "discovery/ConnectionBudget.h"

#include "core/OpenFileLimit.h"

#include <algorithm>

namespace {

constexpr unsigned long kShare = 4;
constexpr unsigned long kLeast = 8;

} // namespace

int ConnectionBudget::fit(int wanted)
{
    // An unreadable limit reads 0 and leaves the least.
    const unsigned long share = std::max(kLeast, openFileLimit() / kShare);
    return int(std::min(static_cast<unsigned long>(std::max(wanted, 1)), share));
}
