#include "core/TerminationWatch.h"

#include "core/ProcessSetup.h"

#include <QSocketNotifier>

#include <chrono>

#include <unistd.h>

namespace {

constexpr char kBoundPassed[] = "Выход: завершение не уложилось в отведённое время, процесс "
                                "завершается по сигналу\n";

} // namespace

TerminationWatch::TerminationWatch(int fd, int boundMs, QObject *parent)
    : QObject(parent), fd(fd), boundMs(boundMs)
{
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationWatch::onWake);
}

TerminationWatch::~TerminationWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    released.notify_all();
    if (bound.joinable())
        bound.join();
}

void TerminationWatch::onWake()
{
    notifier->setEnabled(false);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    armBound();
    emit requested();
}

void TerminationWatch::armBound()
{
    bound = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex);
        if (released.wait_for(lock, std::chrono::milliseconds(boundMs), [this] { return ended; }))
            return;
        // The log may be held by the stuck thread: standard error only.
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kBoundPassed,
                                                          sizeof kBoundPassed - 1);
        ProcessSetup::endByTerminationRequest();
    });
}
