#include "discovery/StatusChecker.h"

#include "discovery/TcpConnector.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

namespace {

// Attempts started in one turn of the event loop at most.
constexpr int kStartsPerTurn = 1024;

} // namespace

StatusChecker::StatusChecker(int connectTimeoutMs, int maxConcurrent)
    : connectTimeoutMs(connectTimeoutMs), maxConcurrent(maxConcurrent), reportTimer(this),
      fillTimer(this), deadlineTimer(this)
{
    reportTimer.setSingleShot(true);
    reportTimer.setInterval(0);
    connect(&reportTimer, &QTimer::timeout, this, &StatusChecker::report);
    fillTimer.setSingleShot(true);
    fillTimer.setInterval(0);
    connect(&fillTimer, &QTimer::timeout, this, &StatusChecker::fill);
    deadlineTimer.setSingleShot(true);
    connect(&deadlineTimer, &QTimer::timeout, this, &StatusChecker::expire);
    clock.start();
}

void StatusChecker::check(const QVector<Endpoint> &endpoints)
{
    if (!connector) {
        connector = new TcpConnector(this);
        connect(connector, &TcpConnector::ended, this,
                [this](int endpoint, bool online) { finish(endpoint, online); });
        connect(connector, &TcpConnector::failed, this, &StatusChecker::attemptFailed);
    }
    queue = endpoints;
    next = 0;
    retry.clear();
    allowed = maxConcurrent;
    ended.fill(false, endpoints.size());
    deadlines.clear(); // every attempt of the last round has ended

    fill();
}

void StatusChecker::fill()
{
    // An attempt to a name that fails at once frees its place before
    // startNext returns: the loop takes the next endpoint instead of the
    // outcome handler. A turn starts a bounded number, so that the sockets of
    // failed attempts, which go when the event loop turns, do not pile up by
    // the ten thousand.
    filling = true;
    for (int started = 0; started < kStartsPerTurn && waiting() && open.load() < allowed; ++started)
        startNext();
    filling = false;
    if (waiting() && open.load() < allowed && !fillTimer.isActive())
        fillTimer.start();
}

bool StatusChecker::waiting() const
{
    return !retry.empty() || next < queue.size();
}

void StatusChecker::startNext()
{
    int endpoint = 0;
    if (!retry.empty()) {
        endpoint = retry.front();
        retry.pop_front();
    } else {
        endpoint = next++;
    }
    const Endpoint &target = queue.at(endpoint);
    ++made;
    const int nowOpen = ++open;
    int highest = peak.load();
    while (nowOpen > highest && !peak.compare_exchange_weak(highest, nowOpen)) {
    }
    deadlines.emplace_back(clock.elapsed() + connectTimeoutMs, endpoint);
    armDeadline();

    const QHostAddress address(target.host);
    if (address.isNull())
        startByName(endpoint, target);
    else
        connector->start(endpoint, address, target.port);
}

void StatusChecker::startByName(int endpoint, const Endpoint &target)
{
    auto *socket = new QTcpSocket(this);
    byName.insert(endpoint, socket);
    connect(socket, &QAbstractSocket::connected, this,
            [this, endpoint] { finish(endpoint, true); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, endpoint](QAbstractSocket::SocketError error) {
                if (error == QAbstractSocket::SocketResourceError)
                    attemptFailed(endpoint, tr("не хватает дескрипторов"));
                else
                    finish(endpoint, false);
            });
    socket->connectToHost(target.host, target.port, QIODevice::ReadWrite,
                          QAbstractSocket::AnyIPProtocol);
}

void StatusChecker::finish(int endpoint, bool online)
{
    // A late signal of an attempt already ended (an error after the
    // time-out, say) is not counted again.
    if (endpoint < 0 || endpoint >= ended.size() || ended[endpoint])
        return;
    ended[endpoint] = true;
    if (QTcpSocket *socket = byName.take(endpoint)) {
        socket->abort();
        socket->deleteLater();
    }
    --open;
    pending.append({endpoint, online, QString()});
    if (!reportTimer.isActive())
        reportTimer.start();
    if (!filling && waiting() && !fillTimer.isActive())
        fillTimer.start();
}

void StatusChecker::attemptFailed(int endpoint, const QString &error)
{
    if (endpoint < 0 || endpoint >= ended.size() || ended[endpoint])
        return;
    if (QTcpSocket *socket = byName.take(endpoint)) {
        socket->abort();
        socket->deleteLater();
    }
    const auto deadline =
        std::find_if(deadlines.begin(), deadlines.end(),
                     [endpoint](const std::pair<qint64, int> &d) { return d.second == endpoint; });
    if (deadline != deadlines.end())
        deadlines.erase(deadline);
    const int stillOpen = --open;
    if (stillOpen > 0) {
        // The round holds as many as this computer allows now: the others
        // wait for a place, and this one goes first.
        allowed = stillOpen;
        retry.push_front(endpoint);
        return;
    }
    // Nothing of the round holds a descriptor that could free one.
    retry.push_front(endpoint);
    giveUp(error);
}

void StatusChecker::giveUp(const QString &error)
{
    const auto unchecked = [this, &error](int endpoint) {
        ended[endpoint] = true;
        pending.append({endpoint, false, error});
    };
    for (const int endpoint : retry)
        unchecked(endpoint);
    retry.clear();
    while (next < queue.size())
        unchecked(next++);
    if (!reportTimer.isActive())
        reportTimer.start();
}

void StatusChecker::expire()
{
    const qint64 now = clock.elapsed();
    while (!deadlines.empty() && deadlines.front().first <= now) {
        const int endpoint = deadlines.front().second;
        deadlines.pop_front();
        if (endpoint < ended.size() && !ended[endpoint]) {
            connector->cancel(endpoint);
            finish(endpoint, false);
        }
    }
    armDeadline();
}

void StatusChecker::armDeadline()
{
    // Attempts that ended leave their deadlines behind; they go here.
    while (!deadlines.empty() && deadlines.front().second < ended.size() &&
           ended[deadlines.front().second])
        deadlines.pop_front();
    if (deadlines.empty()) {
        deadlineTimer.stop();
        return;
    }
    if (!deadlineTimer.isActive())
        deadlineTimer.start(int(qMax<qint64>(0, deadlines.front().first - clock.elapsed())));
}

void StatusChecker::report()
{
    emit outcomes(std::exchange(pending, {}));
}
