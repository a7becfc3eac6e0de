#pragma once

#include <QObject>

#include <condition_variable>
#include <mutex>
#include <thread>

class QSocketNotifier;

// The event loop's side of the system's requests to end
// (ProcessSetup::watchTermination): requested() once, when the first request
// comes, and from then on a bound on the whole ending. A shutdown still
// running when the bound passes (a question nobody can answer, a peer that
// holds a wait) ends the process by the request, as the request's default
// action would have; a second request cannot cut a shutdown short, so the
// bound is what keeps a stuck one from running for ever.
//
// GUI thread; the bound waits on a thread of its own, released by the
// destructor.
class TerminationWatch : public QObject {
    Q_OBJECT

public:
    // fd: the descriptor watchTermination returned; nothing is watched when
    // it is negative.
    TerminationWatch(int fd, int boundMs, QObject *parent = nullptr);
    ~TerminationWatch() override;

signals:
    void requested();

private:
    void onWake();
    void armBound();

    int fd;
    int boundMs;
    QSocketNotifier *notifier = nullptr;
    std::thread bound;
    std::mutex mutex;
    std::condition_variable released; // signalled with ended set, under mutex
    bool ended = false;
};
