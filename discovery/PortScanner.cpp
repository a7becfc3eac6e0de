#include "discovery/PortScanner.h"

#include "discovery/ConnectionBudget.h"
#include "discovery/TcpConnector.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>

namespace {

// Progress goes out once per this many finished connections, so that a scan
// of tens of thousands does not flood the receiver.
constexpr int kProgressEvery = 64;

} // namespace

PortScanner::PortScanner(QObject *parent) : QObject(parent), connector(new TcpConnector(this))
{
    connect(connector, &TcpConnector::ended, this, &PortScanner::connectionEnded);
    connect(connector, &TcpConnector::failed, this, &PortScanner::connectionFailed);
    deadlineTimer.setSingleShot(true);
    connect(&deadlineTimer, &QTimer::timeout, this, &PortScanner::expire);
    clock.start();
}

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
    stopped = false;
    this->timeoutMs = timeoutMs;
    this->atOnce = ConnectionBudget::fit(atOnce);
    if (jobs.isEmpty()) {
        emit finished();
        return;
    }
    pump();
}

void PortScanner::stop()
{
    next = jobs.size();
    retry.clear();
    stopped = true;
}

void PortScanner::pump()
{
    while (running < atOnce && (!retry.empty() || next < jobs.size()))
        openNext();
}

void PortScanner::openNext()
{
    int index = 0;
    if (!retry.empty()) {
        index = retry.front();
        retry.pop_front();
    } else {
        index = next++;
    }
    const Job &job = jobs.at(index);
    ++running;
    runningJobs.insert(index);
    deadlines.emplace_back(index, clock.elapsed() + timeoutMs);
    if (!deadlineTimer.isActive())
        deadlineTimer.start(timeoutMs);
    const QHostAddress address(job.host);
    if (!address.isNull()) {
        connector->start(index, address, quint16(job.port));
        return;
    }
    // A name: its lookup counts against the same time-out.
    lookups.insert(index,
                   QHostInfo::lookupHost(job.host, this, [this, index](const QHostInfo &info) {
                       looked(index, info);
                   }));
}

void PortScanner::looked(int job, const QHostInfo &info)
{
    if (lookups.remove(job) == 0 || !runningJobs.contains(job))
        return;
    QList<QHostAddress> &candidates = addressesLeft[job];
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol ||
            address.protocol() == QAbstractSocket::IPv6Protocol)
            candidates.append(address);
    }
    tryNextAddress(job);
}

void PortScanner::tryNextAddress(int job)
{
    const auto candidates = addressesLeft.find(job);
    if (candidates == addressesLeft.end() || candidates->isEmpty()) {
        addressesLeft.remove(job);
        result(job, false);
        return;
    }
    connector->start(job, candidates->takeFirst(), quint16(jobs.at(job).port));
}

void PortScanner::connectionEnded(int job, bool open)
{
    // A name's addresses are tried in turn, within the same time-out.
    if (!open && addressesLeft.contains(job)) {
        tryNextAddress(job);
        return;
    }
    addressesLeft.remove(job);
    result(job, open);
}

void PortScanner::connectionFailed(int job, const QString &error)
{
    if (!runningJobs.contains(job))
        return;
    withdraw(job);
    if (running > 0) {
        // The scan holds as many as this computer allows now: the others
        // wait for a place, and this one goes first. The last of them to
        // end finishes a stopped scan.
        atOnce = running;
        if (!stopped)
            retry.push_front(job);
        return;
    }
    // Nothing of the scan holds a descriptor that could free one.
    next = jobs.size();
    retry.clear();
    deadlines.clear();
    deadlineTimer.stop();
    emit failed(tr("перебор адресов остановлен: %1").arg(error));
    emit finished();
}

void PortScanner::withdraw(int job)
{
    runningJobs.remove(job);
    --running;
    addressesLeft.remove(job);
    const auto deadline =
        std::find_if(deadlines.begin(), deadlines.end(),
                     [job](const QPair<int, qint64> &d) { return d.first == job; });
    if (deadline != deadlines.end())
        deadlines.erase(deadline);
}

void PortScanner::expire()
{
    const qint64 now = clock.elapsed();
    while (!deadlines.empty() && deadlines.front().second <= now) {
        const int job = deadlines.front().first;
        deadlines.pop_front();
        if (!runningJobs.contains(job))
            continue;
        connector->cancel(job);
        addressesLeft.remove(job);
        const auto lookup = lookups.find(job);
        if (lookup != lookups.end()) {
            QHostInfo::abortHostLookup(lookup.value());
            lookups.erase(lookup);
        }
        result(job, false);
    }
    if (!deadlines.empty() && !deadlineTimer.isActive())
        deadlineTimer.start(int(deadlines.front().second - now));
}

void PortScanner::result(int job, bool open)
{
    // Only the first of connected, error and time-out counts.
    if (!runningJobs.remove(job))
        return;
    const Job &ended = jobs.at(job);

    --running;
    ++done;
    if (open)
        openPorts[ended.host].append(ended.port);
    auto left = outstanding.find(ended.host);
    if (left != outstanding.end() && --left.value() == 0) {
        const QString host = ended.host;
        outstanding.erase(left);
        const QList<int> ports = openPorts.value(host);
        if (!ports.isEmpty())
            emit hostDone(host, ports);
    }
    if (done % kProgressEvery == 0 || done == jobs.size())
        emit progress(done, jobs.size());
    if (running > 0 || next < jobs.size() || !retry.empty()) {
        // One posted pump refills every place freed meanwhile.
        if (!pumpPosted) {
            pumpPosted = true;
            QTimer::singleShot(0, this, [this] {
                pumpPosted = false;
                pump();
            });
        }
    } else {
        deadlines.clear();
        deadlineTimer.stop();
        emit finished();
    }
}

void PortScanner::dropConnections()
{
    connector->cancelAll();
    retry.clear();
    for (const int lookup : qAsConst(lookups))
        QHostInfo::abortHostLookup(lookup);
    lookups.clear();
    addressesLeft.clear();
    runningJobs.clear();
    deadlines.clear();
    deadlineTimer.stop();
}
