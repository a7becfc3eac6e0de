#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// How much of a browser stream may wait for its browser (ClientLink), not
// yet acknowledged by it, before the stream ends as too slow: a few seconds
// of its own video, its rate measured as it runs, never less than a floor
// (a key frame or two of a thin stream) nor more than a cap. A browser
// further behind than that sees stale video anyway, and a stream's queue is
// what many stalled browsers make the program hold.
//
// GUI thread.
class BacklogBound {
public:
    BacklogBound(qint64 videoMs, qint64 minBytes, qint64 maxBytes);

    // What the stream has just made.
    void produced(qint64 bytes);
    // The cap until the first measure.
    qint64 maxBytes() const;

private:
    const qint64 videoMs;
    const qint64 floorBytes;
    const qint64 capBytes;
    QElapsedTimer window;
    qint64 windowBytes = 0;
    qint64 bytesPerS = -1; // of the last whole window; -1 before the first
};
