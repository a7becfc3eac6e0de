#pragma once

#include "protocols/FfmpegCompat.h"
#include "video/TimelineBridge.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <mutex>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVPacket;

// One browser stream's re-muxing of a decoder's H.264 or HEVC packets into
// fragmented MP4, one fragment per frame, without decoding. The packet sink
// runs on the decoder's thread; the web server's pump takes the output on
// the GUI thread. Both hold the state through a shared pointer; whoever lets
// go last frees the muxer (no trailer is written). FFmpeg's timestamp wrap
// is taken back out and a source clock that jumps back (a camera's encoder
// restarting) is bridged, so that the browser's timeline goes on at the
// frames' own spacing instead of stalling on frames squeezed a tick apart.
class MuxState {
public:
    // outMaxBytes: the output waiting for the pump beyond which the stream
    // fails "slow", so that a stalled pump cannot grow memory freely.
    explicit MuxState(qint64 outMaxBytes);
    ~MuxState();
    MuxState(const MuxState &) = delete;
    MuxState &operator=(const MuxState &) = delete;

    // The packet sink: called for every packet the decoder reads.
    void sink(const AVFormatContext *demuxer, const AVPacket *packet, int videoIndex, int sessionNo);

    // What the pump takes at one tick; out is left empty. No bytes come
    // before the codec string, so the first ones are the initialisation
    // segment.
    struct Drain {
        QByteArray out;
        QString codec;
        bool failed = false;
        QString error;
    };
    Drain take();

    // What the stream holds on its way to the pump: the muxer's output not
    // yet taken (as allocated) and the frame the muxer keeps until the next
    // one closes its fragment. The web side's budget counts it. Any thread.
    qint64 held() const;

    // The source has ended and will call the sink no more (a played-out
    // recording's connection thread is done): the muxer writes out the
    // fragment it still holds, for the next take. GUI thread.
    void flushEnd();

    // The muxer's write callback; opaque is the state.
    static int muxWrite(void *opaque, AvioWriteBuffer data, int size);

private:
    bool open(const AVFormatContext *demuxer, const AVPacket *key, int videoIndex);
    void write(const AVPacket *packet);
    void setError(const QString &word);
    void release();

    // Under the mutex; failed is written only where the muxer runs (the
    // decoder's thread, or flushEnd once the sink is called no more), so the
    // sink reads it without the lock.
    mutable std::mutex mutex;
    QByteArray out;
    qint64 frameInMuxer = 0;
    QString codec;
    bool failed = false;
    QString error;

    // The decoder's thread only (flushEnd's once the sink is called no more).
    AVFormatContext *mux = nullptr;
    AVRational inTimeBase{1, 90000};
    int inWrapBits = TimelineBridge::kNoWrap;
    int session = -1;
    int64_t firstTs;
    int64_t lastDts;
    TimelineBridge sourceClock{1, false};
    bool codecRefused = false;
    const qint64 outMaxBytes;
};
