// The frame-rate caps of shared decoders: every holder's needs, combined per decoder.

#include "video/FrameRateCaps.h"

#include "video/StreamDecoder.h"

#include <algorithm>
#include <map>
#include <set>

namespace FrameRateCaps {
namespace {

// A need as remembered: the address names the decoder, the holder's own
// handle (held weakly) tells whether the holder still shows it.
struct Held {
    const StreamDecoder *decoder = nullptr;
    std::weak_ptr<StreamDecoder> handle;
    int fps = 0;
};

using HeldNeeds = std::vector<Held>;

std::map<const void *, HeldNeeds> &registry()
{
    static std::map<const void *, HeldNeeds> needs; // by holder; GUI thread only
    return needs;
}

// The least restrictive of two needs.
int loosest(int a, int b)
{
    return a == 0 || b == 0 ? 0 : std::max(a, b);
}

// Nothing to recompute: the same decoders with the same needs, none of them
// let go meanwhile (a decoder gone may have left its address to a new one).
bool unchanged(const HeldNeeds &before, const HeldNeeds &now)
{
    if (before.size() != now.size())
        return false;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].decoder != now[i].decoder || before[i].fps != now[i].fps ||
            before[i].handle.expired())
            return false;
    }
    return true;
}

// Writes the loosest need still held for the decoder at this address. When
// no holder shows it any more it keeps its cap: it cannot be reached from
// here, and whoever shows it next states a need.
void recompute(const StreamDecoder *decoder)
{
    std::shared_ptr<StreamDecoder> live;
    int cap = 0;
    for (const auto &holder : registry()) {
        for (const Held &held : holder.second) {
            if (held.decoder != decoder)
                continue;
            std::shared_ptr<StreamDecoder> handle = held.handle.lock();
            if (!handle)
                continue;
            cap = live ? loosest(cap, held.fps) : held.fps;
            live = std::move(handle);
        }
    }
    if (live)
        live->maxFps = cap;
}

void recomputeAll(const HeldNeeds &before, const HeldNeeds &now)
{
    std::set<const StreamDecoder *> touched;
    for (const Held &held : before)
        touched.insert(held.decoder);
    for (const Held &held : now)
        touched.insert(held.decoder);
    for (const StreamDecoder *decoder : touched)
        recompute(decoder);
}

} // namespace

void state(const void *holder, const std::vector<Need> &needs)
{
    HeldNeeds now;
    now.reserve(needs.size());
    for (const Need &need : needs)
        if (need.decoder)
            now.push_back(Held{need.decoder.get(), need.decoder, need.fps});
    HeldNeeds &current = registry()[holder];
    const HeldNeeds before = std::move(current);
    current = now;
    if (!unchanged(before, now))
        recomputeAll(before, now);
}

void release(const void *holder)
{
    const auto found = registry().find(holder);
    if (found == registry().end())
        return;
    const HeldNeeds before = std::move(found->second);
    registry().erase(found);
    recomputeAll(before, HeldNeeds());
}

} // namespace FrameRateCaps
