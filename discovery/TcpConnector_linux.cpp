// TcpConnector on Linux: non-blocking sockets under one epoll descriptor,
// which the event loop watches through a single notifier.

#include "discovery/TcpConnector.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Events taken per epoll_wait; more are fetched in further calls.
constexpr int kEventsPerWait = 256;

// The address as a socket address; false for anything but IPv4 and IPv6.
bool socketAddress(const QHostAddress &address, quint16 port, sockaddr_storage *out,
                   socklen_t *length)
{
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof *in;
        return true;
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toUInt();
        *length = sizeof *in6;
        return true;
    }
    return false;
}

// A completed handshake leaves no error on the socket.
bool handshakeCompleted(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

TcpConnector::TcpConnector(QObject *parent) : QObject(parent)
{
    watchFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (watchFd >= 0) {
        notifier = new QSocketNotifier(watchFd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &TcpConnector::collect);
    }
}

TcpConnector::~TcpConnector()
{
    cancelAll();
    delete notifier;
    if (watchFd >= 0)
        ::close(watchFd);
}

void TcpConnector::start(int id, const QHostAddress &address, quint16 port)
{
    sockaddr_storage target;
    socklen_t length = 0;
    const int fd = socketAddress(address, port, &target, &length) && watchFd >= 0
                       ? ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)
                       : -1;
    if (fd < 0) {
        known.append({id, false});
        postKnown();
        return;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&target), length);
    if (result == 0 || errno != EINPROGRESS) {
        // Decided at once: connected, or refused, unreachable, ...
        ::close(fd);
        known.append({id, result == 0});
        postKnown();
        return;
    }
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u64 = quint64(quint32(id));
    if (::epoll_ctl(watchFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        ::close(fd);
        known.append({id, false});
        postKnown();
        return;
    }
    sockets.insert(id, fd);
}

void TcpConnector::cancel(int id)
{
    const auto it = sockets.find(id);
    if (it != sockets.end()) {
        ::close(it.value()); // closing takes it out of the epoll set
        sockets.erase(it);
    }
    for (int i = 0; i < known.size(); ++i) {
        if (known[i].first == id) {
            known.remove(i);
            break;
        }
    }
}

void TcpConnector::cancelAll()
{
    for (const int fd : qAsConst(sockets))
        ::close(fd);
    sockets.clear();
    known.clear();
    ++generation;
}

void TcpConnector::postKnown()
{
    if (knownPosted)
        return;
    knownPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            knownPosted = false;
            QVector<QPair<int, bool>> results;
            results.swap(known);
            deliver(results);
        },
        Qt::QueuedConnection);
}

void TcpConnector::collect()
{
    QVector<QPair<int, bool>> results;
    epoll_event events[kEventsPerWait];
    int count = 0;
    do {
        count = ::epoll_wait(watchFd, events, kEventsPerWait, 0);
        for (int i = 0; i < count; ++i) {
            const int id = int(quint32(events[i].data.u64));
            const auto it = sockets.find(id);
            if (it == sockets.end())
                continue;
            const int fd = it.value();
            sockets.erase(it);
            results.append({id, handshakeCompleted(fd)});
            ::close(fd);
        }
    } while (count == kEventsPerWait);
    deliver(results);
}

void TcpConnector::deliver(const QVector<QPair<int, bool>> &results)
{
    // A receiver may cancel everything (a new scan): what is left of this
    // batch then belongs to nobody.
    const quint64 at = generation;
    for (const auto &result : results) {
        if (generation != at)
            return;
        emit ended(result.first, result.second);
    }
}
