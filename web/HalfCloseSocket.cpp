#include "web/HalfCloseSocket.h"

#include "web/CloseDeadline.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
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

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

HalfCloseSocket::HalfCloseSocket(qintptr descriptor, qint64 readLimit, QObject *parent)
    : QObject(parent), descriptor(int(descriptor)), readLimit(readLimit),
      peer(addressOf(int(descriptor), Address::Peer)),
      local(addressOf(int(descriptor), Address::Local))
{
    ::fcntl(this->descriptor, F_SETFL, ::fcntl(this->descriptor, F_GETFL) | O_NONBLOCK);
    reader = new QSocketNotifier(this->descriptor, QSocketNotifier::Read, this);
    writer = new QSocketNotifier(this->descriptor, QSocketNotifier::Write, this);
    writer->setEnabled(false);
    closing = new CloseDeadline(kCloseStallMs, kCloseMaxMs, this);
    connect(closing, &CloseDeadline::expired, this, [this] {
        CloseDeadline::resetOnClose(this->descriptor);
        abort();
    });
    connect(reader, &QSocketNotifier::activated, this, &HalfCloseSocket::onReadable);
    connect(writer, &QSocketNotifier::activated, this, &HalfCloseSocket::onWritable);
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

void HalfCloseSocket::setCloseBounds(int stallMs, int maxMs)
{
    closing->setBounds(stallMs, maxMs);
}

void HalfCloseSocket::startCloseDeadline()
{
    if (socketState != QAbstractSocket::UnconnectedState)
        closing->start();
}

void HalfCloseSocket::disconnectFromHost()
{
    if (socketState == QAbstractSocket::UnconnectedState)
        return;
    socketState = QAbstractSocket::ClosingState;
    closing->start();
    updateReading();
    if (bytesToWrite() == 0)
        finishClose(); // else onWritable does once the queue is out
}

void HalfCloseSocket::finishClose()
{
    // The queue is out; the linger has a bound of its own.
    closing->stop();
    if (peerEnded) {
        closeNow();
        emit disconnected();
        return;
    }
    lingering = true;
    ::shutdown(descriptor, SHUT_WR);
    reader->setEnabled(true);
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

void HalfCloseSocket::onWritable()
{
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
    if (socketState == QAbstractSocket::UnconnectedState)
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
    compact(&output, &outputSent);
    if (*sent > 0)
        closing->progressed();
    writer->setEnabled(bytesToWrite() > 0);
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
