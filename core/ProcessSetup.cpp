#include "core/ProcessSetup.h"

#include "core/OpenFileLimit.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kNoTimeout = -1;

// What the bound's pipe carries: the first request, or the process ending by
// itself.
constexpr char kRequestByte = 'T';
constexpr char kReleaseByte = 'R';

constexpr char kBoundPassed[] = "Выход: завершение не уложилось в отведённое время, процесс "
                                "завершается по сигналу\n";

// Taken by one handler alone: two requests that come together may be
// handled on two threads at once. Lock-free, so usable in a handler.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Set before the handler is installed, read by it.
int wakeFd = -1;  // the event loop's side (TerminationWatch)
int boundFd = -1; // the bound's side: written by the handler and the release
int boundReadFd = -1;
// Made by watchTermination, joined by releaseTerminationBound, on the first
// thread. Not a static object: one still running when the process ends some
// other way (exit() from a library) must not turn that end into an abort.
std::thread *bound = nullptr;

// What the bound's ending removes: written by removeAtBound while
// removalSet is false, read by the bound's thread while it is true. A fixed
// buffer, so that nothing is freed under a reader or allocated at the end.
char removal[PATH_MAX] = {};
std::atomic<bool> removalSet{false};

// Async-signal-safe.
void notify(int fd, char byte)
{
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

// Async-signal-safe only: the first request is noted, wakes the program and
// starts the bound; later ones find it already ending.
void onTermination(int signal)
{
    int none = 0;
    if (!requested.compare_exchange_strong(none, signal))
        return;
    notify(wakeFd, kRequestByte);
    notify(boundFd, kRequestByte);
}

bool ignoredAtStart(int signal)
{
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

struct Arrived {
    bool request = false;
    bool release = false;
};

Arrived readArrived(int fd)
{
    Arrived arrived;
    char byte;
    while (::read(fd, &byte, 1) > 0) {
        arrived.request = arrived.request || byte == kRequestByte;
        arrived.release = arrived.release || byte == kReleaseByte;
    }
    return arrived;
}

// Whole milliseconds left, rounded up so that the wait never ends early.
int msUntil(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    return left <= Clock::duration::zero()
               ? 0
               : int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void passBound()
{
    // The log may be held by a stuck thread: standard error only.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, kBoundPassed, sizeof kBoundPassed - 1);
    if (removalSet.load())
        ::unlink(removal);
    ProcessSetup::endByTerminationRequest();
}

// Blocked on the pipe until the first request, then until the bound passes
// or the process ends by itself.
void keepBound(int boundMs)
{
    std::optional<Clock::time_point> deadline;
    for (;;) {
        const int timeoutMs = deadline ? msUntil(*deadline) : kNoTimeout;
        if (timeoutMs == 0) {
            passBound();
            return;
        }
        pollfd pipe{boundReadFd, POLLIN, 0};
        ::poll(&pipe, 1, timeoutMs); // a signal on this thread only wakes it early
        const Arrived arrived = readArrived(boundReadFd);
        if (arrived.release)
            return;
        if (arrived.request && !deadline)
            deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    }
}

bool makePipe(int &readEnd, int &writeEnd)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

bool startBound(int boundMs)
{
    if (!makePipe(boundReadFd, boundFd))
        return false;
    try {
        bound = new std::thread(keepBound, boundMs);
    } catch (const std::system_error &) {
        ::close(boundReadFd);
        ::close(boundFd);
        boundReadFd = boundFd = -1;
        return false;
    }
    return true;
}

void installHandler()
{
    struct sigaction action = {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    for (int each : kTerminationSignals)
        sigaddset(&action.sa_mask, each);
    action.sa_flags = SA_RESTART;
    for (int each : kTerminationSignals) {
        if (!ignoredAtStart(each))
            sigaction(each, &action, nullptr);
    }
}

} // namespace

namespace ProcessSetup {

void prepare()
{
    raiseOpenFileLimit();
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

int watchTermination(int boundMs)
{
    int readEnd = -1;
    if (!makePipe(readEnd, wakeFd))
        return -1;
    if (boundMs > kUnbounded && !startBound(boundMs)) {
        ::close(readEnd);
        ::close(wakeFd);
        wakeFd = -1;
        return -1;
    }
    installHandler();
    return readEnd;
}

void releaseTerminationBound()
{
    if (!bound)
        return;
    notify(boundFd, kReleaseByte);
    bound->join();
    delete bound;
    bound = nullptr;
}

bool removeAtBound(const char *path)
{
    removalSet.store(false);
    if (path == nullptr || *path == '\0')
        return true;
    const size_t length = std::strlen(path);
    if (length >= sizeof removal)
        return false;
    std::memcpy(removal, path, length + 1);
    removalSet.store(true);
    return true;
}

int terminationRequest()
{
    return requested.load();
}

void endByTerminationRequest()
{
    const int signal = requested.load();
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace ProcessSetup
