#pragma once

#include <QVector>
#include <QtGlobal>

// The rules by which a video grid tile picks and holds its stream: main or
// sub stream by tile size, forcing, the sub-stream fallback, the temporary sub
// stream under network overload, frame-rate caps and repaint gaps. Pure
// functions of their arguments (times are milliseconds since the epoch, given
// by the caller), so the rules can be checked without a widget or decoders.
namespace StreamChoice {

// A tile's stream choice; stored in views as 0, 1, 2.
enum Force { Auto = 0, Main = 1, Sub = 2 };

// A sub stream that has shown nothing this long after it was asked for may be
// given up (see subStreamFailed).
constexpr qint64 kSubWaitMs = 12000;
// Session ends and queue trims are counted over this window...
constexpr qint64 kOverloadWindowMs = 120000;
// ...and more than this many of them send an automatic tile to its sub stream
constexpr int kOverloadEvents = 2;
// for this long.
constexpr qint64 kOverloadHoldMs = 300000;

// A view's stored stream value as a Force; unknown values are Auto.
Force forceFromInt(int value);

// The kind a tile would like by its choice and size: Main and Sub as forced;
// Auto takes the main stream for the maximized tile or when the cell height in
// device pixels (truncated) reaches the threshold, but the sub stream while
// the tile is in an overload period.
bool wantsMain(Force force, bool maximizedTile, int cellHeight, qreal devicePixelRatio,
               int threshold, bool overloaded);

// The kind actually opened: the main stream when the camera has no sub
// stream, or after a sub-stream failure unless the tile is forced to Sub;
// otherwise the wanted kind.
bool choosesMain(bool wantMain, bool hasSubUrl, bool subFailed, Force force);

// A sub stream counts as failed when it never delivered a frame and its last
// two or more connection attempts failed.
bool subStreamFailed(quint64 frameSeq, int failures);

// The sub stream asked for at subSince (0: none awaited) has been given its
// time to show a picture.
bool subWaitOver(qint64 subSince, qint64 now);

// Decoder frame-rate cap for a cell of this height in widget pixels; 0 means
// none. Only small cells of a live grid without a maximized tile are capped.
int frameRateCap(int cellHeight, bool capAllowed);

// Least time between two repaints asked for by the poll, by the number of
// tiles with a stream; 0 when a tile is maximized.
int repaintGapMs(int streams, bool tileMaximized);

// Overload accounting of one decoder: counters is its session ends plus queue
// trims now, *counted the part already turned into events. Appends one event
// at now per new count, then drops events older than the window.
void countOverload(QVector<qint64> *events, int *counted, int counters, qint64 now);

// Enough events in the window to call the network overloaded.
bool overloaded(const QVector<qint64> &events);

} // namespace StreamChoice
