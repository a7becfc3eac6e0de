#include "core/WorkerThreads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::atomic<bool> g_stopping{false};
std::mutex g_mutex;
std::condition_variable g_ended; // signalled under g_mutex when g_running falls
int g_running = 0;               // under g_mutex

// The wait for workers still running when the application object goes: they
// give up at once when told, a name lookup in progress is the longest.
constexpr int kApplicationEndWaitMs = 5000;

// A worker still running uses the framework and hands results back through
// the application object; it is told to give up and ends before that object
// goes, and with it, once main returns, the process's static objects.
void waitAtApplicationEnd()
{
    WorkerThreads::shutdown(kApplicationEndWaitMs);
}

// Once, before the first worker is counted.
void waitedAtApplicationEnd()
{
    static const bool added = (qAddPostRoutine(&waitAtApplicationEnd), true);
    Q_UNUSED(added)
}

} // namespace

namespace WorkerThreads {

void start(std::function<void()> work)
{
    waitedAtApplicationEnd();
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        ++g_running;
    }
    std::thread([work = std::move(work)]() mutable {
        work();
        work = nullptr; // its captures go before the count says the worker ended
        const std::lock_guard<std::mutex> lock(g_mutex);
        --g_running;
        g_ended.notify_all();
    }).detach();
}

bool stopping()
{
    return g_stopping.load();
}

const std::atomic<bool> *stopFlag()
{
    return &g_stopping;
}

int shutdown(int timeoutMs)
{
    g_stopping.store(true);
    std::unique_lock<std::mutex> lock(g_mutex);
    g_ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return g_running == 0; });
    return g_running;
}

int running()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_running;
}

void resetForTest()
{
    g_stopping.store(false);
}

bool enter()
{
    waitedAtApplicationEnd();
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        ++g_running;
    }
    // Counted before the flag is read: shutdown either waits for this task or
    // the task sees the flag.
    if (!g_stopping.load())
        return true;
    leave();
    return false;
}

void leave()
{
    const std::lock_guard<std::mutex> lock(g_mutex);
    --g_running;
    g_ended.notify_all();
}

} // namespace WorkerThreads
