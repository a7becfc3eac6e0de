#pragma once

#include "web/CloseBounds.h"

#include <QDateTime>
#include <QtGlobal>

#include <functional>

// The web server's timings and limits in one place, with the values it runs
// with. Tests shorten a deadline or move the clock instead of waiting out a
// rule.
struct WebLimits {
    int headerMaxBytes = 16384; // only while the blank line is missing
    int bodyMaxBytes = 65536;   // also a chunked body, decoded
    // A connection's socket holds at most this much unread: bytes after a
    // decided request are read and dropped in pieces of this size.
    qint64 readChunkBytes = 65536;
    int requestTimeoutMs = 15000; // from accept to a complete request
    int housekeepingMs = 300;
    qint64 sessionLifetimeMs = 604800000; // 7 days, sliding
    int cookieMaxAgeS = 604800;           // fixed from the login
    int failuresBeforeLock = 5;
    qint64 lockMs = 300000;
    // Past this, one failure record gives way for each new address, so that a
    // flood of addresses cannot grow the table freely.
    int maxFailureRecords = 4096;
    // Password checks (about 50 ms of one core each) run off the GUI thread,
    // this many at once; this many more wait, and the next is refused 503.
    int loginChecksRunning = 2;
    int loginChecksWaiting = 32;
    qint64 ptzDeadManMs = 1500;

    // Media streams: video pump, codec wait and the two backlogs.
    int muxPumpMs = 20;
    qint64 muxCodecWaitMs = 25000;
    qint64 muxOutMaxBytes = 8388608;  // muxer output not yet taken by the pump
    // What waits for the browser, wherever it waits (ClientLink): a stream
    // ends as too slow past streamBacklogMs of its own video (BacklogBound),
    // within these two.
    qint64 streamBacklogMs = 4000;
    qint64 streamBacklogMinBytes = 1048576;
    qint64 socketMaxBytes = 8388608;
    // Sound: pump, give-ups, silence and the browser's backlog.
    int audioPumpMs = 40;
    int audioRingBytes = 64000;       // 2 s of 16 kHz mono
    qint64 audioNoSourceMs = 6000;    // a stream read without any sound source
    qint64 audioGiveUpMs = 45000;
    qint64 audioSilenceMs = 20000;
    qint64 audioBacklogBytes = 63999; // chunks dropped while more waits (ClientLink)
    // Still frames: a decoder kept for pictures is let go after this.
    qint64 frameHoldMs = 15000;

    // A connection the server ends: what it still has to send must keep
    // being taken by the peer (CloseBounds); past that it is reset.
    CloseBounds close;
    // Behind HTTPS: what a client sent before its end reaches the web server
    // within relayDrainMs of that end, and the relay of a client that has
    // gone ends within relayDrainMs of its going; the front end stops
    // reading the web server's answer while more than relayQueueMaxBytes of
    // it wait for the browser.
    int relayDrainMs = 10000;
    qint64 relayQueueMaxBytes = 1048576;

    // What the web side holds for all its clients together: every
    // connection's queued bytes, its stream's on the way to them, behind
    // HTTPS its relay's too; past it the connections that make no progress
    // are cut first (ClientBudget).
    qint64 clientsMaxBytes = 268435456;

    // Far above what one browser opens (an 8x8 view, its sound and an
    // archive stream), so that only a runaway or hostile client meets them:
    // media streams of one session and open connections of one address.
    int maxStreamsPerSession = 96;
    int maxConnectionsPerAddress = 192;

    // Milliseconds since the epoch.
    std::function<qint64()> now = [] { return QDateTime::currentMSecsSinceEpoch(); };
};
