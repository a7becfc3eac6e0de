#pragma once

#include <QByteArray>
#include <QSize>
#include <QVector>

#include <cstdint>
#include <functional>

namespace Everfocus {

// One video frame of the recorder's frame stream.
struct Frame {
    int channel = 0;  // 1-based
    bool key = false;
    QSize size;       // as the frame header states it
    int64_t ms = 0;   // recorder clock, milliseconds
    QByteArray data;  // H.264 elementary stream
};

// The 8 bytes that begin every frame.
extern const QByteArray kMagic;

// The incremental parser of the frame stream: a 42-byte frame header, then
// blocks of a 10-byte header and a payload (at most 1 MiB), the last one
// flagged. Never stops on bad data: it skips to the next magic. Owned and
// used by one thread.
class Demux {
public:
    // Takes a frame by reference (valid during the call only); false stops.
    using Consumer = std::function<bool(const Frame &frame)>;

    // Appends the bytes and hands every whole video frame to consumer;
    // other frame types are consumed silently. False when the consumer
    // stopped; that frame is consumed as well.
    bool feed(const char *bytes, int count, const Consumer &consumer);
    void clear();
    // Frames of other channels are then consumed without being copied;
    // 0 (the default) delivers every channel.
    void setChannel(int channel) { m_channel = channel; }
    int buffered() const { return m_buffer.size(); }

private:
    struct Block {
        int at;
        int length;
    };

    QByteArray m_buffer;
    int m_channel = 0;
    // The walk through the blocks of the incomplete frame at the start of
    // the buffer, resumed by the next feed instead of started again: a frame
    // of many small blocks arriving in small reads would otherwise be walked
    // once per read. m_walkedTo is 0 when no walk is pending.
    QVector<Block> m_blocks;
    int m_walkedTo = 0;
    int64_t m_payload = 0;
};

} // namespace Everfocus
