#include "video/PacketQueue.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>

namespace {

bool isKey(const AVPacket *packet)
{
    return packet && (packet->flags & AV_PKT_FLAG_KEY);
}

} // namespace

PacketQueue::~PacketQueue()
{
    freeAll();
}

bool PacketQueue::withinLimits(qint64 nowUs) const
{
    const bool fresh = arrivals.empty() || nowUs - arrivals.front() <= kMaxAgeUs;
    return fresh && videos <= kMaxVideoPackets && bytes < kMaxBytes;
}

void PacketQueue::append(const AVPacket *packet, qint64 nowUs)
{
    AVPacket *copy = av_packet_clone(packet);
    if (!copy)
        return;
    packets.push_back(copy);
    arrivals.push_back(nowUs);
    ++videos;
    bytes += copy->size;
}

void PacketQueue::discardVideoBefore(std::deque<AVPacket *>::iterator end)
{
    // Flush markers keep their places; video packets before end go, oldest
    // first, so each takes the oldest arrival time with it.
    std::deque<AVPacket *> kept;
    auto it = packets.begin();
    for (; it != end; ++it) {
        AVPacket *entry = *it;
        if (!entry) {
            kept.push_back(nullptr);
            continue;
        }
        bytes -= entry->size;
        --videos;
        arrivals.pop_front();
        av_packet_free(&entry);
    }
    kept.insert(kept.end(), it, packets.end());
    packets.swap(kept);
}

bool PacketQueue::pushVideo(const AVPacket *packet, qint64 nowUs)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return false;
    const bool key = isKey(packet);
    if (skip && !key)
        return false;

    if (withinLimits(nowUs)) {
        append(packet, nowUs);
        skip = false;
        ready.notify_one();
        return false;
    }

    if (key) {
        discardVideoBefore(packets.end());
        packets.push_back(nullptr);
        append(packet, nowUs);
        skip = false;
    } else {
        const auto newestKey = std::find_if(packets.rbegin(), packets.rend(), isKey);
        if (newestKey != packets.rend()) {
            const auto keyIt = std::prev(newestKey.base());
            const bool videoBeforeKey = std::any_of(packets.begin(), keyIt,
                                                    [](const AVPacket *p) { return p != nullptr; });
            if (!videoBeforeKey && videos <= kMaxVideoPackets && bytes < kMaxBytes) {
                // Only the age limit is over and the queue already starts at a
                // keyframe: trimming would gain nothing.
                append(packet, nowUs);
                ready.notify_one();
                return false;
            }
            const AVPacket *keyPacket = *keyIt;
            discardVideoBefore(keyIt);
            const auto keyNow = std::find(packets.begin(), packets.end(), keyPacket);
            packets.insert(keyNow, nullptr);
            append(packet, nowUs);
        } else {
            discardVideoBefore(packets.end());
            packets.push_back(nullptr);
            skip = true;
        }
    }
    ready.notify_one();
    return true;
}

void PacketQueue::pushFlush()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return;
        packets.push_back(nullptr);
    }
    ready.notify_one();
}

bool PacketQueue::take(AVPacket **packet)
{
    std::unique_lock<std::mutex> lock(mutex);
    ready.wait(lock, [this] { return closed || !packets.empty(); });
    if (packets.empty())
        return false;
    AVPacket *entry = packets.front();
    packets.pop_front();
    if (entry) {
        bytes -= entry->size;
        --videos;
        arrivals.pop_front();
    }
    *packet = entry;
    return true;
}

void PacketQueue::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        freeAll();
    }
    ready.notify_all();
}

void PacketQueue::finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    ready.notify_all();
}

void PacketQueue::freeAll()
{
    for (AVPacket *entry : packets)
        av_packet_free(&entry);
    packets.clear();
    arrivals.clear();
    videos = 0;
    bytes = 0;
}

int PacketQueue::videoCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return videos;
}

qint64 PacketQueue::byteCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
}

int PacketQueue::flushMarkers() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(std::count(packets.begin(), packets.end(), nullptr));
}

bool PacketQueue::skipping() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return skip;
}
