#include "core/CoalescedCall.h"

#include <utility>

CoalescedCall::CoalescedCall(Work work, QObject *parent) : QObject(parent), work(std::move(work))
{
    timer.setSingleShot(true);
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &CoalescedCall::run);
}

void CoalescedCall::request()
{
    if (!timer.isActive())
        timer.start();
}

void CoalescedCall::request(const QString &id)
{
    ids.insert(id);
    request();
}

void CoalescedCall::flush()
{
    if (timer.isActive())
        run();
}

void CoalescedCall::run()
{
    timer.stop();
    // The work may ask again (a refresh that changes the registry): that
    // request waits for the next turn with ids of its own.
    const QSet<QString> taken = std::exchange(ids, {});
    ++runCount;
    work(taken);
}
