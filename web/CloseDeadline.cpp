#include "web/CloseDeadline.h"

#include <QTcpSocket>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// How often the peer's progress is looked at: once a second, more often
// under short bounds.
constexpr int kPollMs = 1000;
constexpr int kMinPollMs = 50;
constexpr int kPollsPerStall = 4;

} // namespace

CloseDeadline::CloseDeadline(const CloseBounds &bounds, Probe probe, QObject *parent)
    : QObject(parent), probe(std::move(probe))
{
    setBounds(bounds);
    connect(&poller, &QTimer::timeout, this, &CloseDeadline::poll);
}

void CloseDeadline::setBounds(const CloseBounds &bounds)
{
    this->bounds = bounds;
    poller.setInterval(qBound(kMinPollMs, bounds.stallMs / kPollsPerStall, kPollMs));
}

void CloseDeadline::start()
{
    if (started)
        return;
    started = true;
    clock.start();
    const Progress now = probe();
    lastAcknowledged = now.acknowledged;
    lastProgressMs = 0;
    windowStartMs = 0;
    windowStartAcknowledged = now.acknowledged;
    windowStartOutstanding = now.outstanding;
    poller.start();
}

void CloseDeadline::stop()
{
    poller.stop();
}

void CloseDeadline::poll()
{
    const Progress now = probe();
    const qint64 elapsed = clock.elapsed();
    if (now.acknowledged > lastAcknowledged || now.outstanding == 0) {
        lastAcknowledged = now.acknowledged;
        lastProgressMs = elapsed;
    }
    if (now.outstanding == 0) {
        // Nothing waits on the peer: a new window begins with the next bytes.
        windowStartMs = elapsed;
        windowStartAcknowledged = now.acknowledged;
        windowStartOutstanding = 0;
        emit delivered();
        return;
    }
    if (elapsed - lastProgressMs >= bounds.stallMs) {
        expire();
        return;
    }
    if (elapsed - windowStartMs < bounds.rateWindowMs)
        return;
    const qint64 owed = qMax<qint64>(1, qMin(bounds.minBytesPerS * bounds.rateWindowMs / 1000,
                                             windowStartOutstanding));
    if (now.acknowledged - windowStartAcknowledged < owed) {
        expire();
        return;
    }
    windowStartMs = elapsed;
    windowStartAcknowledged = now.acknowledged;
    windowStartOutstanding = now.outstanding;
}

void CloseDeadline::expire()
{
    stop();
    emit expired();
}

void CloseDeadline::watch(QTcpSocket *socket, const CloseBounds &bounds)
{
    // Qt reports what it hands to the system; the system tells what of it
    // the peer has not acknowledged yet.
    auto handed = std::make_shared<qint64>(0);
    connect(socket, &QTcpSocket::bytesWritten, socket, [handed](qint64 bytes) { *handed += bytes; });
    auto *deadline = new CloseDeadline(
        bounds,
        [socket, handed] {
            const qint64 held = unacknowledged(socket->socketDescriptor());
            return Progress{*handed - held, socket->bytesToWrite() + held};
        },
        socket);
    connect(socket, &QAbstractSocket::stateChanged, deadline,
            [deadline](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::ClosingState)
                    deadline->start();
                else if (state == QAbstractSocket::UnconnectedState)
                    deadline->stop();
            });
    connect(deadline, &CloseDeadline::expired, socket, [socket] {
        resetOnClose(socket->socketDescriptor());
        socket->abort();
    });
}

CloseDeadline *CloseDeadline::of(const QTcpSocket *socket)
{
    return socket->findChild<CloseDeadline *>(QString(), Qt::FindDirectChildrenOnly);
}

void CloseDeadline::resetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    const linger now{1, 0};
    ::setsockopt(int(descriptor), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

qint64 CloseDeadline::unacknowledged(qintptr descriptor)
{
    int bytes = 0;
    if (descriptor < 0 || ::ioctl(int(descriptor), SIOCOUTQ, &bytes) != 0 || bytes < 0)
        return 0;
    return bytes;
}
