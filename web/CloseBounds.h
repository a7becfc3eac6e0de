#pragma once

#include <QtGlobal>

// How long the end of a connection the server has decided to end may take,
// judged by what the peer acknowledges of what is still on its way to it
// (not by what the program hands to the system, which on a slow link with a
// queue in front of it takes a new piece only after a third of a large send
// buffer has drained, seconds apart). A peer that still takes bytes at a
// useful rate keeps its connection however long the rest takes.
struct CloseBounds {
    // Nothing acknowledged for this long while something is on its way: the
    // peer has stopped reading.
    int stallMs = 5000;
    // Less than minBytesPerS acknowledged over a window of this long (or
    // less than all that was on its way when the window began): the peer
    // takes a trickle that would hold the connection and its buffers for
    // hours.
    int rateWindowMs = 30000;
    qint64 minBytesPerS = 4096;
};
