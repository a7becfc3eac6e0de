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
    return fresh && withinSize();
}

bool PacketQueue::withinSize() const
{
    return videos <= kMaxVideoPackets && bytes < kMaxBytes;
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

int PacketQueue::discardFirst(size_t count)
{
    // Flush markers before the cut go too: the one put at the cut replaces
    // them. Video packets go oldest first, each with the oldest arrival time.
    int dropped = 0;
    for (size_t i = 0; i < count; ++i) {
        AVPacket *entry = packets.front();
        packets.pop_front();
        if (!entry)
            continue;
        bytes -= entry->size;
        --videos;
        arrivals.pop_front();
        av_packet_free(&entry);
        ++dropped;
    }
    return dropped;
}

bool PacketQueue::pushVideo(const AVPacket *packet, qint64 nowUs)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return false;
    const bool key = isKey(packet);
    if (skip && !key)
        return false;

    int dropped = 0;
    if (withinLimits(nowUs)) {
        append(packet, nowUs);
        skip = false;
    } else if (key) {
        dropped = restartAt(packet, nowUs);
    } else {
        dropped = trimFor(packet, nowUs);
    }
    ready.notify_one();
    return dropped > 0;
}

int PacketQueue::restartAt(const AVPacket *keyframe, qint64 nowUs)
{
    const int dropped = discardFirst(packets.size());
    packets.push_back(nullptr);
    append(keyframe, nowUs);
    skip = false;
    return dropped;
}

int PacketQueue::trimFor(const AVPacket *packet, qint64 nowUs)
{
    const auto newestKey = std::find_if(packets.rbegin(), packets.rend(), isKey);
    const bool keyQueued = newestKey != packets.rend();
    const auto keyIt = keyQueued ? std::prev(newestKey.base()) : packets.end();
    const bool videoBeforeKey =
        std::any_of(packets.begin(), keyIt, [](const AVPacket *p) { return p != nullptr; });
    if (keyQueued && !videoBeforeKey && withinSize()) {
        // Only the age limit is over and the queue already starts at a
        // keyframe: trimming would gain nothing.
        append(packet, nowUs);
        return 0;
    }
    int dropped = 0;
    if (keyQueued && videoBeforeKey) {
        dropped = discardFirst(size_t(std::distance(packets.begin(), keyIt)));
        if (withinSize()) {
            packets.push_front(nullptr);
            append(packet, nowUs);
            return dropped;
        }
    }
    // No keyframe to cut back to, or its group alone is over the limits: all
    // of it goes, and the decoder waits for the next keyframe.
    dropped += discardFirst(packets.size());
    packets.push_back(nullptr);
    skip = true;
    return dropped;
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
