#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// The bounded byte queue between a vendor source's fetching thread, which
// writes a byte stream into it (HiChip's NUT, XMeye's elementary stream),
// and the decoder's thread, which reads it.
// It also carries the two facts the reader waits for: the stream's header
// is in ("ready") and the writer is done ("ended"). One mutex guards all of
// it; waits are timed in 100 ms steps so stop flags are seen without a
// wake-up. Any thread may call anything.
class ByteRing {
public:
    static constexpr size_t kDefaultLimit = 8 * 1024 * 1024;

    explicit ByteRing(size_t limit = kDefaultLimit);

    // Appends the bytes once no more than the limit is held, so the ring
    // holds at most the limit plus one write. AVERROR_EXIT when quit was
    // called or *stop is set before there is room; else size.
    int write(const uint8_t *data, int size, const std::atomic<bool> *stop);
    // Up to size bytes from the front; AVERROR_EOF once ended and drained,
    // on stop, or after about 20 s without data.
    int read(uint8_t *buffer, int size, const std::atomic<bool> *stop);

    void markReady();
    void markEnded();
    // Makes every write fail from now on and wakes all waiters.
    void quit();
    // True once ready; false when ended first, at once when timeoutMs <= 0;
    // at the time-out or on stop, whether it is ready.
    bool waitReady(int timeoutMs, const std::atomic<bool> *stop);

    // For a writer that has other work while the ring is full (a device to
    // keep alive): waits at most timeoutMs for the ring to hold no more than
    // the limit; true when it does. False at once after quit or on stop.
    bool waitRoom(int timeoutMs, const std::atomic<bool> *stop);
    // Appends without waiting (the writer waited with waitRoom) and, when
    // ready is set, marks the ring ready under the same lock.
    void push(const uint8_t *data, int size, bool ready);

    size_t size() const;
    size_t limit() const { return m_limit; }

private:
    bool quitOrStop(const std::atomic<bool> *stop) const;

    const size_t m_limit;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<uint8_t> m_bytes; // guarded by m_mutex
    bool m_ready = false;        // guarded by m_mutex
    bool m_ended = false;        // guarded by m_mutex
    std::atomic<bool> m_quit{false};
};
