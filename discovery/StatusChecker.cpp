#include "discovery/StatusChecker.h"

#include <QTcpSocket>

#include <utility>

namespace {

// Marks a socket whose outcome has been taken, so that a late signal of the
// same socket (an error after the time-out, say) is not counted again.
constexpr char kDoneProperty[] = "statusDone";

} // namespace

StatusChecker::StatusChecker(int connectTimeoutMs, int maxConcurrent)
    : connectTimeoutMs(connectTimeoutMs), maxConcurrent(maxConcurrent), reportTimer(this)
{
    reportTimer.setSingleShot(true);
    reportTimer.setInterval(0);
    connect(&reportTimer, &QTimer::timeout, this, &StatusChecker::report);
}

void StatusChecker::check(const QVector<Endpoint> &endpoints)
{
    queue = endpoints;
    next = 0;
    const int concurrent = qMin(maxConcurrent, int(queue.size()));
    for (int i = 0; i < concurrent; ++i)
        startNext();
}

void StatusChecker::startNext()
{
    if (next >= queue.size())
        return;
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
    startNext();
}

void StatusChecker::report()
{
    emit outcomes(std::exchange(pending, {}));
}
