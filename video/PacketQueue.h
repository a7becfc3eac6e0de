#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>

struct AVPacket;

// The bounded queue of video packets between a session's reader and its decode
// thread. When the decoder falls behind, stale video is discarded at keyframe
// boundaries (the lag policy) so that the picture catches up instead of playing
// late; a null entry is a flush marker telling the decoder to start over at the
// next keyframe.
//
// Threads: pushes from the reader, take from the decode thread; every member
// is guarded by one mutex. Destroying the queue frees what is left in it.
class PacketQueue
{
public:
    static constexpr qint64 kMaxAgeUs = 4000000;
    static constexpr int kMaxVideoPackets = 599;
    static constexpr qint64 kMaxBytes = 96LL * 1024 * 1024;

    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue &) = delete;
    PacketQueue &operator=(const PacketQueue &) = delete;

    // Queues a new reference to the video packet by the lag policy; nowUs is
    // its arrival time on the monotonic clock. True when the queue was trimmed.
    bool pushVideo(const AVPacket *packet, qint64 nowUs);
    void pushFlush();
    // Blocks for the next entry; false once the queue is closed and empty.
    // *packet is null for a flush marker, else owned by the caller.
    bool take(AVPacket **packet);
    // Frees every queued packet and wakes the decode thread for good.
    void close();
    // Takes no more packets but lets the decode thread have what is queued:
    // take returns false once it is empty. For a stream that ended normally,
    // whose last packets are still to be shown.
    void finish();

    // Counts for diagnostics and tests.
    int videoCount() const;
    qint64 byteCount() const;
    int flushMarkers() const;
    bool skipping() const;

private:
    bool withinLimits(qint64 nowUs) const;
    void append(const AVPacket *packet, qint64 nowUs);
    void discardVideoBefore(std::deque<AVPacket *>::iterator end);
    void freeAll();

    mutable std::mutex mutex;
    std::condition_variable ready;
    std::deque<AVPacket *> packets;
    std::deque<qint64> arrivals; // of the queued video packets, oldest first
    int videos = 0;
    qint64 bytes = 0;
    bool closed = false;
    bool skip = false; // discarding non-keyframes until the next keyframe
};
