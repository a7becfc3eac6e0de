#include "web/PasswordChecks.h"

#include <QMetaObject>

#include <algorithm>

PasswordChecks::~PasswordChecks()
{
    pool.waitForDone();
}

bool PasswordChecks::submit(Job job)
{
    // Clients that left no longer hold a place.
    waiting.erase(
        std::remove_if(waiting.begin(), waiting.end(), [](const Job &j) { return !j.requester; }),
        waiting.end());
    if (waiting.size() >= limits.loginChecksWaiting)
        return false;
    waiting.append(std::move(job));
    next();
    return true;
}

void PasswordChecks::next()
{
    pool.setMaxThreadCount(limits.loginChecksRunning);
    for (int i = 0; i < waiting.size() && running.size() < limits.loginChecksRunning;) {
        if (!waiting.at(i).requester) {
            waiting.removeAt(i);
            continue;
        }
        if (running.contains(waiting.at(i).key)) {
            ++i;
            continue;
        }
        const Job job = waiting.takeAt(i);
        QVector<DeviceStore::User> candidates;
        QString password;
        if (!job.start(&candidates, &password))
            continue;
        running.insert(job.key);
        const Verify check = verify;
        // The destructor waits for the pool, so this object outlives the
        // check; an answer queued to it is dropped once it is gone.
        pool.start([this, job, check, candidates, password] {
            int match = -1;
            for (int c = 0; c < candidates.size() && match < 0; ++c) {
                if (check(candidates.at(c), password))
                    match = c;
            }
            // An unknown name costs what a known one does.
            if (candidates.isEmpty())
                check(Auth::decoy(), password);
            QMetaObject::invokeMethod(
                this,
                [this, job, candidates, match] {
                    done(job, match < 0 ? nullptr : &candidates.at(match));
                },
                Qt::QueuedConnection);
        });
    }
}

void PasswordChecks::done(const Job &job, const DeviceStore::User *match)
{
    running.remove(job.key);
    job.finish(match);
    next();
}
