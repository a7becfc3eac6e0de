#include "core/ProcessSetup.h"

#include "core/OpenFileLimit.h"

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

volatile sig_atomic_t requested = 0;
int wakeFd = -1;

// Async-signal-safe only: the first request is noted and wakes the program;
// later ones find it already ending.
void onTermination(int signal)
{
    if (requested != 0)
        return;
    requested = signal;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &byte, 1);
}

bool ignoredAtStart(int signal)
{
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

namespace ProcessSetup {

void prepare()
{
    raiseOpenFileLimit();
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
}

int watchTermination()
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    wakeFd = ends[1];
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
    return ends[0];
}

int terminationRequest()
{
    return requested;
}

void endByTerminationRequest()
{
    const int signal = requested;
    if (signal == 0)
        return;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace ProcessSetup
