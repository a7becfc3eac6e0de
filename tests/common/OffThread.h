#pragma once

#include <QtTest>

#include <atomic>
#include <thread>
#include <utility>

// How often the test thread looks again once the time is up.
constexpr int kOffThreadPollMs = 10;

// Runs blocking client code on a thread of its own while the test thread's
// event loop keeps serving the in-process fakes (FakeHttpServer and the
// fakes built on it answer only from that loop). Returns true when the work
// ended within timeoutMs; either way it returns only once the work has
// ended, still serving the fakes, since the work is bounded by its own
// time-outs.
template <typename Work> bool runOffThread(Work &&work, int timeoutMs)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        std::forward<Work>(work)();
        done = true;
    });
    const bool inTime = QTest::qWaitFor([&] { return done.load(); }, timeoutMs);
    while (!done)
        QTest::qWait(kOffThreadPollMs);
    worker.join();
    return inTime;
}
