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
// no longer end the process at once: the first writes a byte to the
// descriptor returned (-1 when none could be made, and the signals keep
// ending the process), so that the program can end in its own order —
// settings saved, recordings closed, moving cameras stopped. The requests
// stay handled for the life of the process: a second one during that
// shutdown changes nothing (the shutdown bounds itself, TerminationWatch).
// A request the process was started with ignored (nohup, a background job
// of a shell) stays ignored. Call once, from the first thread.
int watchTermination();
// The signal of the first request to end, 0 while none came. Any thread.
int terminationRequest();
// Ends the process by the request that asked for its end, after the program
// has shut down, so that whoever sent it sees it obeyed. Returns when no
// request came.
void endByTerminationRequest();

} // namespace ProcessSetup
