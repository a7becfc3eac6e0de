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
    // its arrival time on the monotonic clock. The count and byte limits hold
    // whatever arrives: a keyframe's group that alone exceeds them is dropped
    // whole, and the queue waits for the next keyframe. A trim leaves one
    // flush marker where it cut. True when packets were dropped.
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
    bool withinSize() const; // the count and byte limits, not the age
    void append(const AVPacket *packet, qint64 nowUs);
    // Removes the first count entries; returns the video packets among them.
    int discardFirst(size_t count);
    // Over a limit, a keyframe replaces the queue; returns the packets dropped.
    int restartAt(const AVPacket *keyframe, qint64 nowUs);
    // Over a limit, another packet: back to the newest queued keyframe when
    // that is enough, else everything goes until the next keyframe. Returns
    // the packets dropped.
    int trimFor(const AVPacket *packet, qint64 nowUs);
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
