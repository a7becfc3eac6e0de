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
    // opens up to atOnce of them; each has timeoutMs for its name lookup and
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
    // No connection open and none left to start.
    void finished();

private:
    void pump();
    void openNext();
    void looked(int job, const QHostInfo &info);
    void tryNextAddress(int job);
    void connectionEnded(int job, bool open);
    // Ends the connections whose time-out has passed, then waits for the next.
    void expire();
    // The end of a running connection (job index); later ends are ignored.
    void result(int job, bool open);
    void dropConnections();

    QVector<Job> jobs;
    int next = 0;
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
