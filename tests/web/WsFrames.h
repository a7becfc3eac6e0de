#pragma once

// WebSocket frames written by hand, as a browser sends them (masked) or as
// a faulty client might, and the server's answers to expect.

#include <QByteArray>
#include <QtGlobal>

namespace WsFrames {

const QByteArray kMask("\x37\xfa\x21\x3d", 4);

// One client frame: its first byte (FIN, reserved bits and opcode) as
// given, the payload masked unless asked otherwise, in the shortest length.
inline QByteArray client(int firstByte, const QByteArray &payload, bool masked = true)
{
    QByteArray frame(1, char(firstByte));
    const quint64 size = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (size < 126) {
        frame.append(char(maskBit | char(size)));
    } else if (size < 65536) {
        frame.append(char(maskBit | 126));
        frame.append(char(size >> 8));
        frame.append(char(size & 0xFF));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((size >> shift) & 0xFF));
    }
    if (!masked)
        return frame + payload;
    frame += kMask;
    for (int i = 0; i < payload.size(); ++i)
        frame.append(char(payload.at(i) ^ kMask.at(i % kMask.size())));
    return frame;
}

// A close code as a close frame carries it.
inline QByteArray code(int value)
{
    QByteArray bytes;
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
    return bytes;
}

// The server's close frame with the code, or with none for 0.
inline QByteArray serverClose(int value)
{
    return value == 0 ? QByteArray("\x88\x00", 2) : QByteArray("\x88\x02", 2) + code(value);
}

} // namespace WsFrames
