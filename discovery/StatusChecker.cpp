#include "discovery/StatusChecker.h"

#include <QTcpSocket>

#include <utility>

namespace {

// Marks a socket whose outcome has been taken, so that a late signal of the
// same socket (an error after the time-out, say) is not counted again.
constexpr char kDoneProperty[] = "statusDone";

// Attempts started in one turn of the event loop at most.
constexpr int kStartsPerTurn = 1024;

} // namespace

StatusChecker::StatusChecker(int connectTimeoutMs, int maxConcurrent)
    : connectTimeoutMs(connectTimeoutMs), maxConcurrent(maxConcurrent), reportTimer(this),
      fillTimer(this)
{
    reportTimer.setSingleShot(true);
    reportTimer.setInterval(0);
    connect(&reportTimer, &QTimer::timeout, this, &StatusChecker::report);
    fillTimer.setSingleShot(true);
    fillTimer.setInterval(0);
    connect(&fillTimer, &QTimer::timeout, this, &StatusChecker::fill);
}

void StatusChecker::check(const QVector<Endpoint> &endpoints)
{
    queue = endpoints;
    next = 0;
    fill();
}

void StatusChecker::fill()
{
    // An attempt that fails at once frees its place before startNext returns:
    // the loop takes the next endpoint instead of the outcome handler. A turn
    // starts a bounded number, so that the sockets of failed attempts, which
    // go when the event loop turns, do not pile up by the ten thousand.
    filling = true;
    for (int started = 0;
         started < kStartsPerTurn && next < queue.size() && open.load() < maxConcurrent; ++started)
        startNext();
    filling = false;
    if (next < queue.size() && open.load() < maxConcurrent && !fillTimer.isActive())
        fillTimer.start();
}

void StatusChecker::startNext()
{
    const int endpoint = next++;
    const Endpoint &target = queue.at(endpoint);

    auto *socket = new QTcpSocket(this);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    ++made;
    const int nowOpen = ++open;
    int highest = peak.load();
    while (nowOpen > highest && !peak.compare_exchange_weak(highest, nowOpen)) {
    }

    connect(socket, &QAbstractSocket::connected, this,
            [this, socket, endpoint] { finish(socket, endpoint, true); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket, endpoint] { finish(socket, endpoint, false); });
    connect(deadline, &QTimer::timeout, this,
            [this, socket, endpoint] { finish(socket, endpoint, false); });

    deadline->start(connectTimeoutMs);
    socket->connectToHost(target.host, target.port, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void StatusChecker::finish(QTcpSocket *socket, int endpoint, bool online)
{
    if (socket->property(kDoneProperty).toBool())
        return;
    socket->setProperty(kDoneProperty, true);
    socket->abort();
    socket->deleteLater();
    --open;
    pending.append({endpoint, online});
    if (!reportTimer.isActive())
        reportTimer.start();
    if (!filling && next < queue.size() && !fillTimer.isActive())
        fillTimer.start();
}

void StatusChecker::report()
{
    emit outcomes(std::exchange(pending, {}));
}
