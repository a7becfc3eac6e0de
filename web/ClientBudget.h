#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <functional>

// One bound over what the web side holds for all its clients together:
// each connection's queued bytes (the web server's socket, and behind HTTPS
// its relay's queue and read buffer) are summed, and while the sum is past
// the budget the connection holding most, whose client takes its bytes
// slowest, is cut. Per-connection bounds alone let one logged-in user with
// many stalled streams make the program hold gigabytes.
//
// Once what is held has fallen well below its peak (clients have gone or
// were cut), the freed heap is given back to the system: the queues are
// many small blocks, which the allocator would otherwise keep.
//
// GUI thread only.
class ClientBudget {
public:
    struct Holder {
        qint64 bytes = 0;
        QString peer;             // the client's address, for the log
        std::function<void()> cut; // resets the connection
    };

    explicit ClientBudget(qint64 maxBytes) : maxBytes(maxBytes) {}
    void setMaxBytes(qint64 bytes) { maxBytes = bytes; }

    // Cuts the largest holders until the rest fit.
    void enforce(QVector<Holder> holders);

private:
    void giveBackWhenFallen(qint64 held);

    qint64 maxBytes;
    qint64 peak = 0; // since the heap was last given back
};
