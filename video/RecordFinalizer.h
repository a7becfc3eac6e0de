#pragma once

#include <QString>

#include <functional>
#include <memory>

class CreatedFile;
class RecordPart;

// Rewrites a finished fragmented MP4 recording into a plain MP4 with its index
// in front, so that it plays everywhere and starts quickly. The recording is
// read through its own descriptor, the new file is made new beside it (never
// a file or link already there) and replaces it in a single rename, only
// while the recording's name still holds the recording; until then the
// original stays untouched, and a failure leaves it as it was. A recording
// whose name was taken by something else meanwhile keeps its rewrite under
// the rewrite's own name.
//
// Threads: start runs the rewrite on a detached thread of its own; the
// process waits for those at exit with wait, and once more, bounded, when the
// application object goes.
namespace RecordFinalizer {

// What became of a recording.
enum class Outcome {
    Rewritten,  // the rewrite took the recording's name
    KeptBeside, // the name holds another file now, or nothing (the file was
                // removed or renamed away): the rewrite stays under its own
    Left        // the rewrite failed: the recording stays as it was
};

// Rewrites the file on a new detached thread, counted by running(); the
// part (when given) follows the rewrite. When no thread can be had, the
// fragmented file is kept as it is and the log says so; start itself never
// throws.
void start(std::unique_ptr<CreatedFile> file, std::shared_ptr<RecordPart> part = nullptr);
// The rewrite itself, on the calling thread; file then stands for the
// rewrite (at the recording's name, or at its own name when kept beside),
// or still for the recording when it was left. The reason for the log of
// the last two in *error. The part (when given) follows the rewrite in the
// same step as its rename.
Outcome run(CreatedFile &file, QString *error = nullptr, RecordPart *part = nullptr);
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
