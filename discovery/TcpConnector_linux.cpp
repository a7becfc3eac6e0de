// TcpConnector on Linux: non-blocking sockets under one epoll descriptor,
// which the event loop watches through a single notifier.

#include "core/ErrorText.h"
#include "discovery/TcpConnector.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Events taken per epoll_wait; more are fetched in further calls.
constexpr int kEventsPerWait = 256;

// The interface index of an IPv6 zone: a number as it stands, a name
// through the interface of that name; 0 for no zone. False for a name that
// no interface of this computer has.
bool zoneIndex(const QString &zone, quint32 *index)
{
    *index = 0;
    if (zone.isEmpty())
        return true;
    bool numeric = false;
    const uint number = zone.toUInt(&numeric);
    if (numeric) {
        *index = number;
        return true;
    }
    *index = ::if_nametoindex(zone.toLocal8Bit().constData());
    return *index != 0;
}

// The address as a socket address; else the operator's text of why it
// cannot be one.
QString socketAddress(const QHostAddress &address, quint16 port, sockaddr_storage *out,
                      socklen_t *length)
{
    std::memset(out, 0, sizeof *out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof *in;
        return QString();
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(out);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        quint32 zone = 0;
        if (!zoneIndex(address.scopeId(), &zone))
            return TcpConnector::tr("нет сетевого интерфейса «%1»").arg(address.scopeId());
        in6->sin6_scope_id = zone;
        *length = sizeof *in6;
        return QString();
    }
    return TcpConnector::tr("адрес не IPv4 и не IPv6: %1").arg(address.toString());
}

// The operator's text of a system call that failed on this computer.
QString localError(int errnum)
{
    if (errnum == EMFILE || errnum == ENFILE)
        return TcpConnector::tr("не хватает дескрипторов");
    return ErrorText::system(errnum);
}

// A connect that failed for want of something here (a local port, kernel
// memory), not by an answer of the network.
bool localConnectError(int errnum)
{
    return errnum == EADDRNOTAVAIL || errnum == EAGAIN || errnum == ENOBUFS || errnum == ENOMEM;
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
    openWatch();
}

bool TcpConnector::openWatch()
{
    watchFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (watchFd < 0)
        return false;
    notifier = new QSocketNotifier(watchFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TcpConnector::collect);
    return true;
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
    Result known{id, false, QString()};
    if (!begin(id, address, port, &known))
        postKnown(known);
}

bool TcpConnector::begin(int id, const QHostAddress &address, quint16 port, Result *known)
{
    sockaddr_storage target;
    socklen_t length = 0;
    known->error = socketAddress(address, port, &target, &length);
    if (!known->error.isEmpty())
        return false;
    // Opened at construction, unless the descriptors had run out then.
    if (watchFd < 0 && !openWatch()) {
        known->error = localError(errno);
        return false;
    }
    const int fd = ::socket(target.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        known->error = localError(errno);
        return false;
    }
    const int result = ::connect(fd, reinterpret_cast<const sockaddr *>(&target), length);
    if (result == 0 || errno != EINPROGRESS) {
        // Decided at once: connected, or refused, unreachable, ...
        const int why = errno;
        ::close(fd);
        known->open = result == 0;
        if (result != 0 && localConnectError(why))
            known->error = localError(why);
        return false;
    }
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u64 = quint64(quint32(id));
    if (::epoll_ctl(watchFd, EPOLL_CTL_ADD, fd, &event) != 0) {
        known->error = localError(errno);
        ::close(fd);
        return false;
    }
    sockets.insert(id, fd);
    return true;
}

void TcpConnector::cancel(int id)
{
    const auto it = sockets.find(id);
    if (it != sockets.end()) {
        ::close(it.value()); // closing takes it out of the epoll set
        sockets.erase(it);
    }
    for (int i = 0; i < known.size(); ++i) {
        if (known[i].id == id) {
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

void TcpConnector::postKnown(const Result &result)
{
    known.append(result);
    if (knownPosted)
        return;
    knownPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            knownPosted = false;
            QVector<Result> results;
            results.swap(known);
            deliver(results);
        },
        Qt::QueuedConnection);
}

void TcpConnector::collect()
{
    QVector<Result> results;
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
            results.append({id, handshakeCompleted(fd), QString()});
            ::close(fd);
        }
    } while (count == kEventsPerWait);
    deliver(results);
}

void TcpConnector::deliver(const QVector<Result> &results)
{
    // A receiver may cancel everything (a new scan): what is left of this
    // batch then belongs to nobody.
    const quint64 at = generation;
    for (const Result &result : results) {
        if (generation != at)
            return;
        if (result.error.isEmpty())
            emit ended(result.id, result.open);
        else
            emit failed(result.id, result.error);
    }
}
