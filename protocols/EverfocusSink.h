#pragma once

#include "protocols/FrameSource.h"
#include "protocols/NutWriter.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace Everfocus {

// The common base of the live and archive sources: a producer thread pushes
// the recorder's H.264 frames, the sink re-muxes them into an in-memory NUT
// stream (13 fps nominal) that the decoder's thread reads like a file.
//
// Threads: the producer (a live hub or the playback reader) calls push,
// fail and end; the decoder's thread calls waitHeader, read, lastError and
// frameSize. `m_mutex` guards the queue and the header/done/error/size facts;
// the muxer and the time origin belong to the producer. The producer never
// blocks here: above 16 MiB queued, whole frames are dropped. Lock order: a
// hub's lock before the sink's.
class Sink : public FrameSource {
public:
    Sink();
    ~Sink() override;

    bool waitHeader(int timeoutMs, std::atomic<bool> *stopFlag) override;
    QString codec() const override;
    int fps() const override;
    int read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag) override;
    QString lastError() const override;
    QSize frameSize() const override;

    // Producer side. push offers one frame; ms is on the recorder's clock.
    void push(const char *data, int length, bool key, QSize size, int64_t ms);
    // Marks the stream done, keeping the first failure text.
    void fail(const QString &text);
    void end();

    // Queued bytes above which push drops frames.
    static constexpr size_t kQueueLimit = 16 * 1024 * 1024;

protected:
    // The time that becomes timestamp 0; producer side, before the first push.
    void setTimeOrigin(int64_t ms);
    // Under the sink's lock: done, the first error kept, waiters woken.
    void finish(const QString &text);

private:
    bool openMuxer(QSize size);
    int write(const uint8_t *bytes, int length);
    size_t queuedBytes() const; // under m_mutex

    // Producer only.
    std::unique_ptr<NutWriter> m_muxer;
    int m_stream = -1;
    bool m_baseSet = false;
    int64_t m_baseMs = 0;
    int64_t m_lastPts = -1;

    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    // Guarded by m_mutex: the muxed bytes in chunks as written, the first
    // one read from m_frontAt on.
    std::deque<QByteArray> m_queue;
    size_t m_frontAt = 0;
    size_t m_queued = 0;
    bool m_headerReady = false;
    bool m_done = false;
    QString m_error;
    QSize m_size{-1, -1};
};

} // namespace Everfocus
