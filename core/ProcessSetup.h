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

// From this call on, the system's requests to end (SIGTERM, SIGINT, SIGHUP)
// no longer end the process at once: each writes a byte to the descriptor
// returned (-1 when none could be made, and the signals keep ending the
// process), so that the program can end in its own order — settings saved,
// recordings closed, moving cameras stopped. A second request ends the
// process at once. Call once, from the GUI thread.
int watchTermination();
// Ends the process by the request that asked for its end, after the program
// has shut down, so that whoever sent it sees it obeyed. Returns when no
// request came.
void endByTerminationRequest();

} // namespace ProcessSetup
