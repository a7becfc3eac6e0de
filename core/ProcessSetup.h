#pragma once

// What the process sets for itself first thing at start-up, before any thread
// or Qt object exists: its open-file limit and the signals that would end it
// where a failed call is wanted instead. main calls it; tests that must run as
// the program runs call it too.
namespace ProcessSetup {

// Raises the open-file limit (raiseOpenFileLimit) and ignores SIGXFSZ and
// SIGPIPE: a write past the file-size limit (ulimit -f) fails with EFBIG, and
// one to a socket or pipe whose reader has gone fails with EPIPE, each
// reported where it happens (a recording stops, a save says why, a peer is
// dropped) rather than killing the program. Children inherit both.
void prepare();

} // namespace ProcessSetup
