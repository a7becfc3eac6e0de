#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <QElapsedTimer>
#include <QHash>

#include <atomic>
#include <deque>
#include <utility>

class QTcpSocket;
class TcpConnector;

// The handshakes of one reachability round, on the thread the checker lives
// on: each endpoint gets one TCP connection attempt, at most a given number
// at once, each ended by its outcome or a deadline. Addresses written as
// numbers go through one TcpConnector (a descriptor for all, no socket object
// each: thousands of offline devices every round cost little); host names
// through a socket that looks them up. Outcomes are gathered and
// reported once per turn of the checker's event loop, so a round of
// thousands of endpoints reaches the receiver in a few batches. A connection
// that fails at once (no route to the host) reports inside connectToHost;
// free places are therefore refilled by a loop, never from the outcome
// handler, so that a long run of such failures cannot grow the stack.
//
// An attempt this computer cannot make (no descriptor left) says nothing of
// the device: while others of the round are open it waits for one of them to
// end, with fewer at once for the rest of the round; with none open the
// endpoints left get an outcome with the error and no state.
//
// Lives on one thread (the status monitor's worker); check() is called there
// (a queued call). The counters are atomic and may be read from any thread.
class StatusChecker : public QObject {
    Q_OBJECT

public:
    struct Endpoint {
        QString host;
        quint16 port = 0;
    };
    struct Outcome {
        int endpoint = 0; // index into the round's endpoints
        bool online = false;
        QString error; // not empty: not checked, for this reason; online means nothing
    };

    StatusChecker(int connectTimeoutMs, int maxConcurrent);

    // Starts a round; the caller starts the next only once every endpoint of
    // this one has an outcome.
    void check(const QVector<Endpoint> &endpoints);

    // Sockets open now, the most open at once, and attempts begun in all.
    int openConnections() const { return open.load(); }
    int peakConnections() const { return peak.load(); }
    int connectionsMade() const { return made.load(); }

signals:
    void outcomes(const QVector<StatusChecker::Outcome> &batch);

private:
    // Starts attempts until the limit is reached, the round has none left or
    // a turn's share has started; the rest follow in the next turn.
    void fill();
    // Endpoints are left to start: ones to try again, or ones not yet begun.
    bool waiting() const;
    void startNext();
    void startByName(int endpoint, const Endpoint &target);
    void finish(int endpoint, bool online);
    // An attempt that could not be made here: tried again, or given up.
    void attemptFailed(int endpoint, const QString &error);
    // Every endpoint not yet decided and not running gets the error.
    void giveUp(const QString &error);
    // Ends the attempts whose deadline has passed as offline.
    void expire();
    void armDeadline();
    void report();

    const int connectTimeoutMs;
    const int maxConcurrent;
    int allowed = 0; // attempts at once in this round: maxConcurrent, or what this computer allowed
    QVector<Endpoint> queue;
    int next = 0;
    // Endpoints whose attempt could not be made, started again before next.
    std::deque<int> retry;
    QVector<Outcome> pending;
    QTimer reportTimer;
    // Refills free places in the next turn when an outcome came outside fill().
    QTimer fillTimer;
    bool filling = false;
    TcpConnector *connector = nullptr; // made on the checker's thread, at the first round
    QHash<int, QTcpSocket *> byName;   // endpoint -> socket of an attempt to a host name
    QVector<bool> ended;               // per endpoint of the round: its outcome is taken
    // Running attempts in the order they started, all with the same time-out:
    // the first is always the next to expire.
    std::deque<std::pair<qint64, int>> deadlines; // ms on clock, endpoint
    QElapsedTimer clock;
    QTimer deadlineTimer;
    std::atomic<int> open{0};
    std::atomic<int> peak{0};
    std::atomic<int> made{0};
};

Q_DECLARE_METATYPE(StatusChecker::Outcome)
