#pragma once

#include <memory>
#include <vector>

class StreamDecoder;

// The frame-rate cap (StreamDecoder::maxFps) of decoders that several tiles
// show at once, maybe in grids of different windows (StreamManager shares one
// decoder per stream). Each holder states what its tiles need of each decoder;
// a decoder gets the least restrictive need of all holders: no cap when any of
// them needs none, else the highest rate asked. A decoder keeps its last cap
// once no holder shows it any more. GUI thread only.
namespace FrameRateCaps {

struct Need {
    std::shared_ptr<StreamDecoder> decoder; // kept only weakly
    int fps = 0;                            // 0: no cap
};

// Replaces everything holder needed before by needs (several may name one
// decoder) and recomputes the cap of every decoder whose needs changed.
void state(const void *holder, const std::vector<Need> &needs);
// The holder needs nothing any more (it goes away).
void release(const void *holder);

} // namespace FrameRateCaps
