#pragma once

#include <QObject>

class QSocketNotifier;

// The event loop's side of the system's requests to end
// (ProcessSetup::watchTermination): requested() once, when the first request
// comes, so that the program can shut down in its own order. A second request
// cannot cut that shutdown short; the bound on the whole ending is kept on
// the signal's side, where it holds also while this loop does not turn.
//
// GUI thread.
class TerminationWatch : public QObject {
    Q_OBJECT

public:
    // fd: the descriptor watchTermination returned; nothing is watched when
    // it is negative.
    explicit TerminationWatch(int fd, QObject *parent = nullptr);

signals:
    void requested();

private:
    void onWake();

    int fd;
    QSocketNotifier *notifier = nullptr;
};
