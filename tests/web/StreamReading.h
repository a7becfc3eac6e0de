#pragma once

// What a media stream's bytes say as they come, fed as they are read: the
// answer's head, then the media bytes (a chunked body, or the WebSocket's
// binary messages, which the server never masks), its text messages, the
// fragments (moof boxes: one per frame) among the media, and its end: the
// last chunk, or the close frame with its code and reason. Nothing after
// the end is taken.

#include "web/RawHttp.h"

#include <QByteArray>
#include <QStringList>
#include <QtEndian>

class StreamReading {
public:
    static constexpr int kNoClose = -1;

    explicit StreamReading(bool ws) : ws(ws) {}

    void feed(const QByteArray &bytes)
    {
        pending += bytes;
        if (head.isEmpty()) {
            const int end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            head = pending.left(end);
            pending.remove(0, end + 4);
        }
        while (!ended() && (ws ? frame() : chunk())) {
        }
        fragments = fragmentsIn(media);
    }

    // The fragments among the whole top-level boxes of fragmented MP4.
    static int fragmentsIn(const QByteArray &mp4)
    {
        int count = 0;
        int at = 0;
        while (at + 8 <= mp4.size()) {
            const quint32 size =
                qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(mp4.constData() + at));
            if (size < 8 || at + qint64(size) > mp4.size())
                break;
            if (mp4.mid(at + 4, 4) == "moof")
                ++count;
            at += int(size);
        }
        return count;
    }

    int status() const { return RawHttp::parse(head + "\r\n\r\n", false).status; }
    // The last chunk or a close frame came.
    bool ended() const { return lastChunk || closeCode != kNoClose; }
    // What followed the head and was no stream (an answer's plain body).
    QByteArray body() const { return pending; }

    QByteArray head;
    QByteArray media;
    QStringList texts;
    int fragments = 0;
    bool lastChunk = false;
    int closeCode = kNoClose; // 0: a close frame without a code
    QByteArray closeReason;

private:
    // One chunk of the body, when it is whole.
    bool chunk()
    {
        const int line = pending.indexOf("\r\n");
        if (line < 0)
            return false;
        bool hex = false;
        const int size = pending.left(line).toInt(&hex, 16);
        if (!hex || pending.size() < line + 2 + size + 2)
            return false;
        lastChunk = size == 0;
        media += pending.mid(line + 2, size);
        pending.remove(0, line + 2 + size + 2);
        return true;
    }

    // One server frame, when it is whole.
    bool frame()
    {
        if (pending.size() < 2)
            return false;
        const int opcode = uchar(pending.at(0)) & 0x0f;
        qint64 size = uchar(pending.at(1)) & 0x7f;
        int at = 2;
        if (size == 126) {
            if (pending.size() < 4)
                return false;
            size =
                qFromBigEndian<quint16>(reinterpret_cast<const uchar *>(pending.constData() + 2));
            at = 4;
        } else if (size == 127) {
            if (pending.size() < 10)
                return false;
            size = qint64(
                qFromBigEndian<quint64>(reinterpret_cast<const uchar *>(pending.constData() + 2)));
            at = 10;
        }
        if (pending.size() < at + size)
            return false;
        const QByteArray payload = pending.mid(at, int(size));
        pending.remove(0, at + int(size));
        if (opcode == 0x1) {
            texts.append(QString::fromUtf8(payload));
        } else if (opcode == 0x2) {
            media += payload;
        } else if (opcode == 0x8) {
            closeCode = payload.size() >= 2 ? (uchar(payload[0]) << 8) | uchar(payload[1]) : 0;
            closeReason = payload.mid(2);
        }
        return true;
    }

    const bool ws;
    QByteArray pending;
};
