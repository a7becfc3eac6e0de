#include "web/HalfCloseSocket.h"

#include "web/CloseDeadline.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One system read at most; a notification reads on up to the limit.
constexpr qint64 kReadChunkBytes = 65536;

// Taken bytes at the front of a buffer go once they are past this and half
// of it.
constexpr int kCompactBytes = 65536;

// Drops the first *taken bytes of buffer when the rest is empty or they are
// most of it.
void compact(QByteArray *buffer, int *taken)
{
    if (*taken == buffer->size()) {
        buffer->clear();
        *taken = 0;
    } else if (*taken > kCompactBytes && *taken > buffer->size() / 2) {
        buffer->remove(0, *taken);
        *taken = 0;
    }
}

enum class Address { Peer, Local };

QHostAddress addressOf(int descriptor, Address which)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto *raw = reinterpret_cast<sockaddr *>(&address);
    const int result = which == Address::Peer ? ::getpeername(descriptor, raw, &size)
                                              : ::getsockname(descriptor, raw, &size);
    return result == 0 ? QHostAddress(raw) : QHostAddress();
}

quint16 portOf(int descriptor)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
}

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

HalfCloseSocket::HalfCloseSocket(qintptr descriptor, qint64 readLimit, QObject *parent)
    : HalfCloseSocket(int(descriptor), readLimit, QAbstractSocket::ConnectedState, parent)
{
}

HalfCloseSocket::HalfCloseSocket(int descriptor, qint64 readLimit,
                                 QAbstractSocket::SocketState state, QObject *parent)
    : QObject(parent), descriptor(descriptor), readLimit(readLimit), socketState(state)
{
    if (state == QAbstractSocket::ConnectedState) {
        peer = addressOf(descriptor, Address::Peer);
        local = addressOf(descriptor, Address::Local);
        localPortNumber = portOf(descriptor);
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    reader = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    writer = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    writer->setEnabled(false);
    closing = new CloseDeadline(
        CloseBounds(), [this] { return progress(); }, this);
    connect(closing, &CloseDeadline::expired, this, [this] {
        CloseDeadline::resetOnClose(this->descriptor);
        abort();
    });
    connect(closing, &CloseDeadline::delivered, this, &HalfCloseSocket::onDelivered);
    connect(reader, &QSocketNotifier::activated, this, &HalfCloseSocket::onReadable);
    connect(writer, &QSocketNotifier::activated, this, &HalfCloseSocket::onWritable);
    updateReading();
}

CloseDeadline::Progress HalfCloseSocket::progress() const
{
    const qint64 held = CloseDeadline::unacknowledged(descriptor);
    return CloseDeadline::Progress{handed - held, bytesToWrite() + held};
}

HalfCloseSocket *HalfCloseSocket::connectTo(const QHostAddress &address, quint16 port,
                                            qint64 readLimit, QObject *parent)
{
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        size = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        size = sizeof *in4;
    }
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    auto *socket = new HalfCloseSocket(fd, readLimit, QAbstractSocket::ConnectingState, parent);
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr *>(&storage), size);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == EINPROGRESS)
        socket->writer->setEnabled(true); // writable once it is up or has failed
    else
        QTimer::singleShot(0, socket, &HalfCloseSocket::abort);
    return socket;
}

HalfCloseSocket::~HalfCloseSocket()
{
    closeNow();
}

QByteArray HalfCloseSocket::read(qint64 max)
{
    const QByteArray taken = input.mid(inputTaken, int(qMin(max, bytesAvailable())));
    inputTaken += taken.size();
    compact(&input, &inputTaken);
    updateReading();
    return taken;
}

qint64 HalfCloseSocket::unreadInSystem() const
{
    int bytes = 0;
    if (descriptor < 0 || ::ioctl(descriptor, FIONREAD, &bytes) != 0 || bytes < 0)
        return 0;
    return bytes;
}

bool HalfCloseSocket::peekFirst(char *byte) const
{
    if (bytesAvailable() == 0)
        return false;
    *byte = input.at(inputTaken);
    return true;
}

void HalfCloseSocket::write(const char *data, qint64 size)
{
    if (socketState == QAbstractSocket::UnconnectedState || size <= 0)
        return;
    output.append(data, int(size));
    writer->setEnabled(true);
}

void HalfCloseSocket::flush()
{
    qint64 sent = 0;
    send(&sent);
}

void HalfCloseSocket::setCloseBounds(const CloseBounds &bounds)
{
    closing->setBounds(bounds);
}

void HalfCloseSocket::startCloseDeadline()
{
    if (socketState != QAbstractSocket::UnconnectedState)
        closing->start();
}

void HalfCloseSocket::shutdownSending()
{
    if (socketState != QAbstractSocket::ConnectedState)
        return;
    shutdownAsked = true;
    shutdownWhenSent();
}

void HalfCloseSocket::shutdownWhenSent()
{
    if (!shutdownAsked || finSent || bytesToWrite() > 0 || descriptor < 0)
        return;
    finSent = true;
    ::shutdown(descriptor, SHUT_WR);
}

void HalfCloseSocket::disconnectFromHost()
{
    if (socketState == QAbstractSocket::UnconnectedState)
        return;
    if (socketState == QAbstractSocket::ConnectingState) {
        abort(); // nothing has gone yet
        return;
    }
    socketState = QAbstractSocket::ClosingState;
    closing->start();
    updateReading();
    if (bytesToWrite() == 0)
        finishClose(); // else onWritable does once the queue is out
}

void HalfCloseSocket::finishClose()
{
    if (peerEnded) {
        closeNow();
        emit disconnected();
        return;
    }
    // The deadline goes on until the peer has acknowledged all of it, the
    // FIN included; the wait for the peer's own FIN begins then.
    lingering = true;
    finSent = true;
    ::shutdown(descriptor, SHUT_WR);
    reader->setEnabled(true);
}

void HalfCloseSocket::onDelivered()
{
    if (!lingering || lingerTimed)
        return;
    lingerTimed = true;
    closing->stop();
    QTimer::singleShot(kLingerMs, this, [this] {
        if (lingering)
            abort();
    });
}

bool HalfCloseSocket::drainPeer()
{
    char buffer[kReadChunkBytes];
    for (;;) {
        const ssize_t n = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        return !(n < 0 && wouldBlock(errno));
    }
}

void HalfCloseSocket::abort()
{
    if (socketState == QAbstractSocket::UnconnectedState)
        return;
    closeNow();
    emit disconnected();
}

void HalfCloseSocket::onReadable()
{
    if (lingering) {
        if (drainPeer())
            abort();
        return;
    }
    bool gotBytes = false;
    char buffer[kReadChunkBytes];
    while (bytesAvailable() < readLimit) {
        const qint64 room = qMin<qint64>(kReadChunkBytes, readLimit - bytesAvailable());
        const ssize_t n = ::recv(descriptor, buffer, size_t(room), 0);
        if (n > 0) {
            input.append(buffer, int(n));
            gotBytes = true;
            continue;
        }
        if (n == 0) {
            peerEnded = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            break;
        // A reset: the peer is gone both ways. What came before it stays
        // readable.
        closeNow();
        if (gotBytes)
            emit readyRead();
        emit disconnected();
        return;
    }
    updateReading();
    if (gotBytes)
        emit readyRead();
    if (peerEnded && socketState != QAbstractSocket::UnconnectedState)
        emit inputFinished();
}

void HalfCloseSocket::onConnectDone()
{
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
    if (error != 0) {
        abort();
        return;
    }
    socketState = QAbstractSocket::ConnectedState;
    peer = addressOf(descriptor, Address::Peer);
    local = addressOf(descriptor, Address::Local);
    localPortNumber = portOf(descriptor);
    writer->setEnabled(bytesToWrite() > 0);
    updateReading();
    emit connected();
}

void HalfCloseSocket::onWritable()
{
    if (socketState == QAbstractSocket::ConnectingState) {
        onConnectDone();
        return;
    }
    qint64 sent = 0;
    if (!send(&sent)) {
        emit disconnected();
        return;
    }
    if (sent > 0)
        emit bytesWritten(sent);
    if (socketState == QAbstractSocket::ClosingState && bytesToWrite() == 0 && !lingering)
        finishClose();
}

bool HalfCloseSocket::send(qint64 *sent)
{
    if (socketState == QAbstractSocket::UnconnectedState ||
        socketState == QAbstractSocket::ConnectingState)
        return true;
    while (*sent < bytesToWrite()) {
        const ssize_t n = ::send(descriptor, output.constData() + outputSent + *sent,
                                 size_t(bytesToWrite() - *sent), MSG_NOSIGNAL);
        if (n >= 0) {
            *sent += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            break;
        // The peer has gone: nobody is left to take the rest.
        closeNow();
        return false;
    }
    outputSent += int(*sent);
    handed += *sent;
    compact(&output, &outputSent);
    writer->setEnabled(bytesToWrite() > 0);
    shutdownWhenSent();
    return true;
}

void HalfCloseSocket::updateReading()
{
    if (reader)
        reader->setEnabled(socketState == QAbstractSocket::ConnectedState && !peerEnded &&
                           bytesAvailable() < readLimit);
}

void HalfCloseSocket::closeNow()
{
    if (descriptor < 0)
        return;
    socketState = QAbstractSocket::UnconnectedState;
    lingering = false;
    closing->stop();
    reader->setEnabled(false);
    writer->setEnabled(false);
    ::close(descriptor);
    descriptor = -1;
    output.clear();
    outputSent = 0;
}
