#pragma once

#include <QString>

#include <functional>

// Rewrites a finished fragmented MP4 recording into a plain MP4 with its index
// in front, so that it plays everywhere and starts quickly. The new file
// replaces the old one in a single rename; until then the original stays
// untouched, and a failure leaves it as it was.
//
// Threads: start runs the rewrite on a detached thread of its own; the
// process waits for those at exit with wait.
namespace RecordFinalizer {

// Rewrites path on a new detached thread, counted by running(). When no
// thread can be had, the fragmented file is kept as it is and the log says
// so; start itself never throws.
void start(const QString &path);
// The rewrite itself, on the calling thread. False (with a reason for the log
// in *error) when the original was left in place.
bool run(const QString &path, QString *error = nullptr);
// Rewrites still in progress.
int running();
// Sleeps in 50 ms steps while rewrites run, for at most ms; returns how many
// are still running.
int wait(int ms);

// Test seam: how start runs the rewrite off the caller's thread (the default
// starts a detached std::thread; nullptr restores it). A spawn that throws
// std::system_error stands for a thread that cannot be created.
using Spawn = void (*)(std::function<void()> work);
void setSpawnForTest(Spawn spawn);

} // namespace RecordFinalizer
