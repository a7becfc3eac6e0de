#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <utility>

// The detached worker threads of the GUI's helpers (probe steps, stream
// guesses, the device dialog's checks): counted, so that the program can wait
// for them at exit before the network layer goes; told to give up by one
// process-wide flag that their loops and the stream checks' interrupts poll;
// and their results handed back to the GUI thread through the application
// object, guarded by a weak pointer to the receiver.
//
// start, stopping and handBack may be called from any thread; shutdown only
// from the thread that owns the application object, after its event loop.
// When that object goes, shutdown runs once more, bounded.
namespace WorkerThreads {

// Runs work on a new detached thread, counted until work returns.
void start(std::function<void()> work);

// True once shutdown has begun: workers stop between tries, stream checks
// give up, and nothing more is handed back.
bool stopping();

// The stop flag itself, for blocking calls that poll a cancel flag.
const std::atomic<bool> *stopFlag();

// Sets the stop flag and waits at most timeoutMs for the counted workers to
// end. Returns how many still run.
int shutdown(int timeoutMs);

// Workers started and not yet ended.
int running();

// Test seam: clears the stop flag again (a suite that tried shutdown goes on).
void resetForTest();

// Queues fn(receiver) to the GUI thread; it runs only when the receiver
// still exists then. Nothing is queued once shutdown has begun, or when
// there is no application object.
template <typename T, typename F> void handBack(const QPointer<T> &receiver, F &&fn)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (stopping() || !app)
        return;
    QMetaObject::invokeMethod(
        app,
        [receiver, fn = std::forward<F>(fn)]() mutable {
            if (receiver)
                fn(receiver.data());
        },
        Qt::QueuedConnection);
}

// Tasks of a thread pool (the properties window's stream checks) count as
// workers while they run: enter before the work, and leave after it only
// when enter returned true. enter is false, and counts nothing, once
// shutdown has begun, so a task still queued then does no work.
bool enter();
void leave();

} // namespace WorkerThreads
