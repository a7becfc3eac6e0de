#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <deque>

class QHostInfo;
class TcpConnector;

// Tries a TCP connection to every port of a list on every host, many at once,
// each with its own connect time-out, and reports the hosts with at least one
// open port. Nothing is ever sent: a completed handshake is all it asks.
//
// GUI thread only; the connections run in a TcpConnector, a child of the
// scanner, and a host name is looked up first. One scanner serves scan after
// scan: a new start drops the connections of an earlier scan at once, so
// that they neither count nor report into the new one.
//
// A connection this computer cannot make (no descriptor left) is no closed
// port: while others of the scan are open it waits for one of them to end,
// with fewer at once from then on; with none open the scan ends with failed.
class PortScanner : public QObject {
    Q_OBJECT

public:
    struct Job {
        QString host;
        int port = 0;
    };

    explicit PortScanner(QObject *parent = nullptr);

    // Plans one connection per host and port (hosts in order, a host listed
    // twice only at its first place; within a host the ports in order) and
    // opens up to atOnce of them, fewer when the open-file limit calls for it
    // (ConnectionBudget); each has timeoutMs for its name lookup and
    // handshake together. atOnce must be at least 1. Empty lists finish at once.
    void start(const QStringList &hosts, const QList<int> &ports, int timeoutMs, int atOnce);
    // Starts no further connection. Open ones end on their own within the
    // time-out, and finished follows the last of them; hostDone then comes
    // only for hosts whose every connection had been started.
    void stop();

signals:
    // Every connection to host has ended and at least one succeeded; the
    // ports in the order their handshakes completed.
    void hostDone(const QString &host, const QList<int> &openPorts);
    // Every 64 finished connections, and once when the last one finished.
    void progress(int done, int total);
    // The scan cannot go on here (error: "не хватает дескрипторов", ...);
    // finished follows. Hosts not wholly scanned are not reported.
    void failed(const QString &error);
    // No connection open and none left to start.
    void finished();

private:
    void pump();
    void openNext();
    void looked(int job, const QHostInfo &info);
    void tryNextAddress(int job);
    void connectionEnded(int job, bool open);
    // A connection that could not be made here: tried again, or the end.
    void connectionFailed(int job, const QString &error);
    // The connection of job no longer runs and leaves no result.
    void withdraw(int job);
    // Ends the connections whose time-out has passed, then waits for the next.
    void expire();
    // The end of a running connection (job index); later ends are ignored.
    void result(int job, bool open);
    void dropConnections();

    QVector<Job> jobs;
    int next = 0;
    // Jobs whose connection could not be made, started again before next.
    std::deque<int> retry;
    bool stopped = false; // stop() since start: nothing is started again
    int running = 0;
    int done = 0;
    int timeoutMs = 800;
    int atOnce = 256;
    QHash<QString, QList<int>> openPorts;
    QHash<QString, int> outstanding;
    TcpConnector *connector;
    QSet<int> runningJobs;                         // indexes of the connections of the current scan
    QHash<int, int> lookups;                       // job index -> host lookup in progress
    QHash<int, QList<QHostAddress>> addressesLeft; // a name's addresses not tried yet
    // Time-outs in start order, which is their order (one time-out for all):
    // the job index and when it ends on clock.
    std::deque<QPair<int, qint64>> deadlines;
    QTimer deadlineTimer;
    QElapsedTimer clock;
    bool pumpPosted = false;
};
