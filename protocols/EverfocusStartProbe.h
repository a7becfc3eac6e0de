#pragma once

#include <QByteArray>

#include <cstdint>

namespace Everfocus {

// Where a playback stream really starts: the recorder second in the first
// video frame header of the channel, read from the stream's first bytes as
// they arrive. A stream that begins with '<' is the recorder's refusal page,
// not frames. Owned and used by one thread.
class StartProbe {
public:
    enum class Step {
        More,    // no answer yet: feed more
        Found,   // answer() holds the second
        Refused, // a page instead of frames
        Full,    // the probe's byte budget is spent without an answer
    };

    explicit StartProbe(int channel) : m_channel(channel) {}

    Step feed(const char *bytes, int count);
    // The second of the frame found, or -1.
    int64_t answer() const { return m_answer; }
    int buffered() const { return m_buffer.size(); }

private:
    int m_channel;
    QByteArray m_buffer;
    int64_t m_answer = -1;
};

} // namespace Everfocus
