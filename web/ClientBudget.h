#pragma once

#include "web/CloseDeadline.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

// One bound over what the web side holds for all its clients together: for
// each connection all that waits in the program on its way to the browser
// (the web server's socket, a stream's muxer output and the frame its muxer
// keeps, sound waiting for its pump, behind HTTPS the relay's queue) and
// what it holds of the browser's input. Per-connection bounds alone let one
// logged-in user with many stalled streams make the program hold gigabytes.
//
// While the sum is past the budget, connections are cut, those that make no
// progress first: the ones whose browser has acknowledged nothing for the
// stall bound (the close's, CloseBounds) or longer, longest first; then the
// slowest against their own stream, by the share of it they took over the
// last ten to twenty seconds (what the browser acknowledged against that and
// what still waits for it here). A browser that keeps up, in bursts too,
// goes only after every one that stalls, however much waits for it at one
// moment. Each cut is logged with what it held and why it was chosen.
//
// Once what is held has fallen well below its peak (clients have gone or
// were cut), the freed heap is given back to the system: the queues are
// many small blocks, which the allocator would otherwise keep.
//
// GUI thread only.
class ClientBudget {
public:
    struct Holder {
        // The same object from turn to turn while the connection lasts.
        QObject *connection = nullptr;
        qint64 bytes = 0; // what the web side holds for it
        // The socket to the browser, as the close's bound reads it.
        CloseDeadline::Progress browser;
        QString peer;              // the client, for the log
        std::function<void()> cut; // resets the connection
    };
    // Milliseconds from a monotonic start.
    using Clock = std::function<qint64()>;

    explicit ClientBudget(qint64 maxBytes, Clock clock = monotonicClock());
    void setBounds(qint64 maxBytes, int stalledMs);

    // Called at every housekeeping turn with every connection there is: what
    // each browser acknowledged is followed from turn to turn. Cuts until
    // the rest fit.
    void enforce(const QVector<Holder> &holders);

    static Clock monotonicClock();

private:
    struct Checkpoint {
        qint64 atMs = 0;
        qint64 acknowledged = 0;
    };
    struct Track {
        QPointer<QObject> connection; // null once it is gone
        qint64 lastAcknowledged = 0;
        qint64 lastProgressMs = 0;
        // The share is taken from older on; newer becomes older once a
        // window has passed, so that the span is one to two windows long.
        Checkpoint older;
        Checkpoint newer;
    };
    struct Judged {
        const Holder *holder = nullptr;
        qint64 stalledMs = 0;
        double share = 1;    // of what was on its way, what the browser took
        qint64 windowMs = 0; // over which the share was taken
    };

    QVector<Judged> judge(const QVector<Holder> &holders, qint64 now);
    void cut(QVector<Judged> judged, qint64 held);
    void giveBackWhenFallen(qint64 held);

    qint64 maxBytes;
    int stalledMs = CloseBounds().stallMs;
    const Clock clock;
    QHash<QObject *, Track> tracks;
    qint64 peak = 0; // since the heap was last given back
};
