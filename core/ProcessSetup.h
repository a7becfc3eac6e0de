#pragma once

// What the process sets for itself first thing at start-up, before any thread
// or Qt object exists: its open-file limit and the signals that would end it
// where a failed call is wanted instead. main calls it; tests that must run as
// the program runs call it too.
namespace ProcessSetup {

// watchTermination's bound when the ending may take as long as it takes.
constexpr int kUnbounded = 0;

// Raises the open-file limit (raiseOpenFileLimit) and ignores SIGXFSZ and
// SIGPIPE: a write past the file-size limit (ulimit -f) fails with EFBIG, and
// one to a socket or pipe whose reader has gone fails with EPIPE, each
// reported where it happens (a recording stops, a save says why, a peer is
// dropped) rather than killing the program. Children inherit both.
void prepare();

// From this call on, the system's requests to end (SIGTERM, SIGINT, SIGHUP)
// no longer end the process at once: the first writes a byte to the
// descriptor returned, so that the program can end in its own order —
// settings saved, recordings closed, moving cameras stopped. The requests
// stay handled for the life of the process: a second one during that
// shutdown changes nothing. The bound does instead: a thread of its own,
// which nothing the other threads do can hold up, ends the process by the
// first request boundMs after it came (endByTerminationRequest), however far
// the shutdown got, also when the GUI thread is stuck and never sees the
// descriptor; kUnbounded keeps no such thread. A request the process was
// started with ignored (nohup, a background job of a shell) stays ignored.
// Returns -1 when the descriptor or the bound's thread could not be made:
// the signals then keep ending the process at once. Call once, from the
// first thread.
int watchTermination(int boundMs);
// The process ends by itself now: the bound's thread is released and has
// ended when this returns, so that no thread of it outlives main. Call once,
// from the thread that called watchTermination, after the shutdown.
void releaseTerminationBound();
// The file the bound's ending removes before the signal ends the process:
// the instance's lock, which a shutdown that never gets that far does not
// give back. path is the name as the file system spells it (QFile's
// encodeName); nullptr or empty: none from now on. False when it is too long
// to be kept, and then none is. The bound's thread, maybe the only one still
// running, takes it as it was prepared here. Call from the thread that
// called watchTermination: set it once the lock is taken, clear it before
// the lock is given back.
bool removeAtBound(const char *path);
// The signal of the first request to end, 0 while none came. Any thread.
int terminationRequest();
// Ends the process by the request that asked for its end, after the program
// has shut down, so that whoever sent it sees it obeyed. Returns when no
// request came.
void endByTerminationRequest();

} // namespace ProcessSetup
