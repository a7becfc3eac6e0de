// The bounded byte queue between a fetching thread and a decoder.
#include "protocols/ByteRing.h"

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavutil/error.h>
}

namespace {

constexpr std::chrono::milliseconds kStep(100);
constexpr int kStepMs = 100;
constexpr int kReadWaits = 201; // about 20 s without data ends the stream

} // namespace

ByteRing::ByteRing(size_t limit) : m_limit(limit) {}

bool ByteRing::quitOrStop(const std::atomic<bool> *stop) const
{
    return m_quit.load() || (stop && stop->load());
}

int ByteRing::write(const uint8_t *data, int size, const std::atomic<bool> *stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_bytes.size() > m_limit && !quitOrStop(stop))
        m_changed.wait_for(lock, kStep);
    if (quitOrStop(stop))
        return AVERROR_EXIT;
    m_bytes.insert(m_bytes.end(), data, data + size);
    m_changed.notify_all();
    return size;
}

int ByteRing::read(uint8_t *buffer, int size, const std::atomic<bool> *stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (int waits = 0; m_bytes.empty(); ++waits) {
        if (m_ended || (stop && stop->load()) || waits >= kReadWaits)
            return AVERROR_EOF;
        m_changed.wait_for(lock, kStep);
    }
    const int count = int(std::min(size_t(size), m_bytes.size()));
    std::copy_n(m_bytes.begin(), count, buffer);
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + count);
    m_changed.notify_all();
    return count;
}

void ByteRing::markReady()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ready = true;
    m_changed.notify_all();
}

void ByteRing::markEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

void ByteRing::quit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_changed.notify_all();
}

bool ByteRing::waitReady(int timeoutMs, const std::atomic<bool> *stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ready)
        return true;
    if (timeoutMs <= 0 || m_ended)
        return false;
    for (int waited = 0; waited < timeoutMs && !(stop && stop->load()); waited += kStepMs) {
        m_changed.wait_for(lock, kStep);
        if (m_ready)
            return true;
        if (m_ended)
            return false;
    }
    return m_ready;
}

bool ByteRing::waitRoom(int timeoutMs, const std::atomic<bool> *stop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return m_bytes.size() <= m_limit || quitOrStop(stop); });
    return m_bytes.size() <= m_limit && !quitOrStop(stop);
}

void ByteRing::push(const uint8_t *data, int size, bool ready)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.insert(m_bytes.end(), data, data + size);
    m_ready = m_ready || ready;
    m_changed.notify_all();
}

size_t ByteRing::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes.size();
}
