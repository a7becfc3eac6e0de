#pragma once

#include "protocols/ByteRing.h"
#include "protocols/FrameSource.h"
#include "protocols/XmeyeConnection.h"
#include "protocols/XmeyeFrameCutter.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace Xmeye {

// Archive playback of an XMeye/DVRIP recorder ("xmeye://…/archive/<channel>
// ?from=<s>&to=<s>"): claims the interval (by time, else by the name of its
// first file), starts it, and hands the raw H.264 or H.265 of the media
// messages to FFmpeg's "h264"/"hevc" demuxer.
//
// start, waitHeader, read and the destructor run on the decoder's thread.
// The reader thread alone receives from the device, sends keep-alives and
// owns `cutter`; the two meet in `ring`, which is bounded: while it is full
// the reader stops reading the socket but keeps the device alive. The codec
// and frame rate are written once, before the ring is marked ready.
class Playback : public FrameSource {
public:
    // Monotonic microseconds; injectable so tests can move time on.
    using Clock = std::function<int64_t()>;

    explicit Playback(Clock clock = Clock());
    ~Playback() override;

    bool start(const QString &url, std::atomic<bool> *stopFlag, QString *error) override;
    bool waitHeader(int timeoutMs, std::atomic<bool> *stopFlag) override;
    QString codec() const override;
    int fps() const override;
    int read(uint8_t *buffer, int size, std::atomic<bool> *stopFlag) override;

    // Cuts one media body into the queue. Reader thread only.
    void feed(const char *data, int count);
    // Bytes waiting in the queue.
    size_t queued() const { return ring.size(); }

private:
    enum class Received { Message, Idle, Failure };

    void loop();
    Received receive(quint16 *id, QByteArray *body);
    void keepAliveIfDue();
    // Waits while the queue is full, keeping the device alive; false on quit.
    bool waitForRoom();
    // An OPPlayBack request of the claimed channel and interval.
    QJsonObject playRequest(const QString &action, const QString &mode,
                            const QString &fileName) const;
    // Names the interval's first file over a second connection and claims
    // it on the main one.
    bool claimByName(const QString &host, int port, const QString &user, const QString &password,
                     QString *fileName, QString *error);

    const Clock now;
    std::unique_ptr<Connection> connection;
    std::thread reader;
    std::atomic<bool> quit{false};
    QJsonObject request; // the accepted claim; Stop is made from it
    int channel = 1;
    QString from; // "yyyy-MM-dd HH:mm:ss", local
    QString to;

    ByteRing ring;               // the elementary stream, ready once the codec is known
    std::atomic<int> codecId{0}; // 0 unknown, 1 h264, 2 hevc; set before ready
    std::atomic<int> frameRate{25};

    // Reader thread only.
    FrameCutter cutter;
    int64_t lastKeepAlive = 0;
};

} // namespace Xmeye
