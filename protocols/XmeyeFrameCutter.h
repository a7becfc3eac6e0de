#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Xmeye {

// Cuts the media frames of an XMeye recording out of the 1426 message bodies,
// which form one byte stream whose frame boundaries do not follow the
// messages: every frame is 00 00 01, a type byte and the rest of its header,
// then its payload. Keeps the video payload (0xFC key frames, 0xFD others
// once a key frame has fixed the codec), drops sound and info frames, and
// skips garbage byte by byte. A pure parser: no locks, one thread.
class FrameCutter {
public:
    // What one feed gives the byte queue.
    struct Output {
        QByteArray bytes; // elementary-stream bytes to queue
        QString codec;    // set only by the feed that saw the first key-frame header
        int fps = 0;      // with codec: the frame rate (25 when the header gives none)
    };

    Output feed(const char *data, int size);
    bool codecKnown() const { return known; }

private:
    QByteArray pending;    // bytes not yet cut into frames
    int64_t remaining = 0; // payload bytes of the current frame still to pass on or skip
    bool keep = false;     // whether the current payload is queued
    bool known = false;    // a key-frame header has fixed the codec
};

} // namespace Xmeye
