#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

// Runs a piece of work once per turn of the event loop however often it is
// asked for within that turn, so a burst of registry signals (a status round
// delivers thousands) costs one refresh rather than one per signal. The ids
// asked for since the last run are handed to the work; the result shows in
// the next turn.
//
// GUI thread only.
class CoalescedCall : public QObject {
    Q_OBJECT

public:
    using Work = std::function<void(const QSet<QString> &ids)>;

    explicit CoalescedCall(Work work, QObject *parent = nullptr);

    // Asks for a run (with the id among those handed over).
    void request();
    void request(const QString &id);
    bool isPending() const { return timer.isActive(); }
    // Runs a pending request at once; nothing when none is pending.
    void flush();
    // How often the work has run; tests count the updates of a burst here.
    int runs() const { return runCount; }

private:
    void run();

    Work work;
    QTimer timer;
    QSet<QString> ids;
    int runCount = 0;
};
