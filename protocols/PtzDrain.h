#pragma once

#include <QObject>
#include <QSet>

class PtzClient;

// Keeps the PTZ clients their owners have let go (a panel switched to
// another camera or closed, a web server torn down or its device edited)
// until everything they queued, a final stop above all, has gone out; each
// is then deleted. The request time-outs bound how long that takes. At exit
// `finish` gives the last of them a short bounded time.
//
// One per process, a child of the application object. GUI thread only.
class PtzDrain : public QObject {
    Q_OBJECT

public:
    static PtzDrain *instance();

    // Takes the client over from its parent. The owner disconnects it from
    // itself and queues the stop first. An idle client goes at once (later,
    // in the event loop).
    void adopt(PtzClient *client);
    // Clients still sending.
    int pending() const { return clients.size(); }
    // Runs the event loop until no client is pending or msecs have passed,
    // then deletes every client still here. Returns how many were cut off
    // with commands unsent or unanswered.
    int finish(int msecs);

signals:
    void drained(); // the last pending client has settled

private:
    explicit PtzDrain(QObject *parent);
    void forget(PtzClient *client);

    QSet<PtzClient *> clients; // pending: adopted and not yet idle
};
