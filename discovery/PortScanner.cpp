#include "discovery/PortScanner.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// Progress goes out once per this many finished connections, so that a scan
// of tens of thousands does not flood the receiver.
constexpr int kProgressEvery = 64;

} // namespace

PortScanner::PortScanner(QObject *parent) : QObject(parent) {}

void PortScanner::start(const QStringList &hosts, const QList<int> &ports, int timeoutMs,
                        int atOnce)
{
    dropConnections();
    jobs.clear();
    openPorts.clear();
    outstanding.clear();
    for (const QString &host : hosts) {
        if (outstanding.contains(host))
            continue;
        outstanding.insert(host, ports.size());
        for (int port : ports)
            jobs.append({host, port});
    }
    if (ports.isEmpty())
        outstanding.clear();
    next = 0;
    running = 0;
    done = 0;
    this->timeoutMs = timeoutMs;
    this->atOnce = atOnce;
    if (jobs.isEmpty()) {
        emit finished();
        return;
    }
    pump();
}

void PortScanner::stop()
{
    next = jobs.size();
}

void PortScanner::pump()
{
    while (running < atOnce && next < jobs.size())
        openNext();
}

void PortScanner::openNext()
{
    const Job job = jobs.at(next++);
    ++running;
    auto *socket = new QTcpSocket(this);
    auto *timer = new QTimer(socket);
    timer->setSingleShot(true);
    sockets.insert(socket);
    connect(socket, &QTcpSocket::connected, this,
            [this, socket, job] { result(socket, job, true); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket, job] { result(socket, job, false); });
    connect(timer, &QTimer::timeout, this, [this, socket, job] { result(socket, job, false); });
    timer->start(timeoutMs);
    socket->connectToHost(job.host, quint16(job.port));
}

void PortScanner::result(QTcpSocket *socket, const Job &job, bool open)
{
    // Only the first of connected, error and time-out counts.
    if (!sockets.remove(socket))
        return;
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();

    --running;
    ++done;
    if (open)
        openPorts[job.host].append(job.port);
    auto left = outstanding.find(job.host);
    if (left != outstanding.end() && --left.value() == 0) {
        outstanding.erase(left);
        const QList<int> ports = openPorts.value(job.host);
        if (!ports.isEmpty())
            emit hostDone(job.host, ports);
    }
    if (done % kProgressEvery == 0 || done == jobs.size())
        emit progress(done, jobs.size());
    if (running > 0 || next < jobs.size()) {
        // One posted pump refills every place freed meanwhile.
        if (!pumpPosted) {
            pumpPosted = true;
            QTimer::singleShot(0, this, [this] {
                pumpPosted = false;
                pump();
            });
        }
    } else
        emit finished();
}

void PortScanner::dropConnections()
{
    for (QTcpSocket *socket : qAsConst(sockets)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    sockets.clear();
}
