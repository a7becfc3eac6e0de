// The DVRIP connection on POSIX sockets: a non-blocking connect awaited with
// poll, then a blocking socket read through 200 ms readiness waits.
#include "protocols/XmeyeConnection.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QtEndian>

#include <chrono>
#include <fcntl.h>
#include <limits>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kSliceMs = 200;
constexpr int kConnectSlices = 30;
constexpr quint16 kLogin = 1000;
constexpr int kNoAnswer = 101;
constexpr int kDefaultAlive = 20;
constexpr int kMinAlive = 5;
constexpr uint8_t kMagic = 0xFF;
const char kHashChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kHashCharCount = 62;
constexpr int kHashLength = 8;

QString tr(const char *text)
{
    return QCoreApplication::translate("Xmeye", text);
}

QJsonObject noAnswer()
{
    return QJsonObject{{QStringLiteral("Ret"), kNoAnswer}};
}

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load();
}

using Clock = std::chrono::steady_clock;

// What is left of the time up to deadline, in whole milliseconds.
int msLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(qBound<qint64>(0, left, std::numeric_limits<int>::max()));
}

void setBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

QString loginError(int ret)
{
    switch (ret) {
    case 101:
        return tr("XMeye: нет ответа");
    case 203:
        return tr("XMeye: неверный пароль");
    case 205:
        return tr("XMeye: пользователь заблокирован (много неверных попыток)");
    case 206:
        return tr("XMeye: пользователь не найден");
    case 207:
        return tr("XMeye: пользователь уже вошёл с другого места");
    default:
        return tr("XMeye: ошибка %1").arg(ret);
    }
}

} // namespace

namespace Xmeye {

Connection::Connection() = default;

Connection::~Connection()
{
    close();
}

void Connection::close()
{
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

int Connection::waitFor(short events) const
{
    pollfd fd{m_socket, events, 0};
    const int ready = ::poll(&fd, 1, kSliceMs);
    if (ready < 0)
        return errno == EINTR ? 0 : -1;
    return ready > 0 ? 1 : 0;
}

bool Connection::open(const QString &host, int port, const std::atomic<bool> *cancel,
                      QString *error)
{
    close();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                      &found) != 0 ||
        !found) {
        if (found)
            ::freeaddrinfo(found);
        *error = tr("XMeye: адрес %1 не найден").arg(host);
        return false;
    }
    m_socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (m_socket < 0) {
        ::freeaddrinfo(found);
        *error = tr("XMeye: ошибка сокета");
        return false;
    }
    setBlocking(m_socket, false);
    ::connect(m_socket, found->ai_addr, found->ai_addrlen); // awaited below
    ::freeaddrinfo(found);

    for (int slice = 0; slice < kConnectSlices && !cancelled(cancel); ++slice) {
        const int ready = waitFor(POLLOUT);
        if (ready == 0)
            continue;
        int pending = 0;
        socklen_t length = sizeof pending;
        if (ready < 0 || ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
            pending = -1;
        setBlocking(m_socket, true);
        if (pending == 0)
            return true;
        break;
    }
    setBlocking(m_socket, true);
    close();
    *error = tr("XMeye: нет подключения к %1:%2 (порт DVRIP закрыт или устройство недоступно)")
                 .arg(host)
                 .arg(port);
    return false;
}

bool Connection::send(quint16 id, const QByteArray &json)
{
    const std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_socket < 0)
        return false;
    const QByteArray packet = frame(m_session, m_sequence++, id, json);
    for (int sent = 0; sent < packet.size();) {
        const ssize_t n =
            ::send(m_socket, packet.constData() + sent, size_t(packet.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += int(n);
    }
    return true;
}

int Connection::recvExact(char *buffer, int count, int limitMs, const std::atomic<bool> *cancel)
{
    // The limit holds for the whole read: a peer that trickles a byte now
    // and then does not earn more time with each one.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(limitMs);
    int got = 0;
    while (got < count) {
        if (cancelled(cancel))
            return 0;
        const int ready = waitFor(POLLIN);
        if (ready < 0)
            return -1;
        if (ready > 0) {
            const ssize_t n = ::recv(m_socket, buffer + got, size_t(count - got), 0);
            if (n <= 0)
                return -1;
            got += int(n);
        }
        if (got < count && Clock::now() >= until)
            return got == 0 ? 0 : -1;
    }
    return 1;
}

QJsonObject Connection::command(quint16 id, const QJsonObject &request,
                                const std::atomic<bool> *cancel, int timeoutMs)
{
    if (!send(id, QJsonDocument(request).toJson(QJsonDocument::Compact)))
        return noAnswer();
    // The deadline holds for the whole exchange, slow headers and bodies
    // included; it is met within one wait slice.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int left = timeoutMs; left > 0; left = msLeft(deadline)) {
        char header[kHeaderSize];
        if (recvExact(header, kHeaderSize, left, cancel) < 1 || cancelled(cancel))
            return noAnswer();
        const Header head = readHeader(header);
        if (!head.ok)
            return noAnswer();
        QByteArray body(int(head.length), '\0');
        if (recvExact(body.data(), int(head.length), qMax(1, msLeft(deadline)), cancel) < 1 ||
            cancelled(cancel))
            return noAnswer();
        if (head.id != quint16(id + 1))
            continue; // a keep-alive answer or media: not ours
        return parseBody(body);
    }
    return noAnswer();
}

bool Connection::login(const QString &user, const QString &password,
                       const std::atomic<bool> *cancel, QString *error, QJsonObject *reply)
{
    // The hash opens the device like the password itself: it is never logged.
    const QJsonObject answer = command(kLogin,
                                       {{QStringLiteral("EncryptType"), QStringLiteral("MD5")},
                                        {QStringLiteral("LoginType"), QStringLiteral("DVRIP-Web")},
                                        {QStringLiteral("PassWord"), sofiaHash(password)},
                                        {QStringLiteral("UserName"), user}},
                                       cancel, kCommandTimeoutMs);
    if (!okRet(answer)) {
        *error = loginError(answer.value(QStringLiteral("Ret")).toInt(kNoAnswer));
        return false;
    }
    QString session = answer.value(QStringLiteral("SessionID")).toString();
    if (session.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        session = session.mid(2);
    bool readable = false;
    const uint value = session.toUInt(&readable, 16);
    m_session = readable ? value : 0;
    const QJsonValue alive = answer.value(QStringLiteral("AliveInterval"));
    m_aliveInterval = alive.isDouble() ? qMax(kMinAlive, alive.toInt()) : kDefaultAlive;
    if (reply)
        *reply = answer;
    return true;
}

QString Connection::sid() const
{
    return QLatin1String("0x") +
           QStringLiteral("%1").arg(m_session, 8, 16, QLatin1Char('0')).toUpper();
}

QString sofiaHash(const QString &password)
{
    const QByteArray digest = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5);
    QString hash;
    for (int k = 0; k < kHashLength; ++k) {
        const int sum = uchar(digest.at(2 * k)) + uchar(digest.at(2 * k + 1));
        hash += QLatin1Char(kHashChars[sum % kHashCharCount]);
    }
    return hash;
}

Header readHeader(const char (&header)[kHeaderSize])
{
    const auto *bytes = reinterpret_cast<const uchar *>(header);
    Header head;
    head.length = qFromLittleEndian<quint32>(bytes + 16);
    head.id = qFromLittleEndian<quint16>(bytes + 14);
    head.ok = bytes[0] == kMagic && head.length <= kMaxBody;
    return head;
}

QByteArray frame(uint32_t session, uint32_t sequence, quint16 id, const QByteArray &json)
{
    QByteArray packet(kHeaderSize, '\0');
    auto *header = reinterpret_cast<uchar *>(packet.data());
    header[0] = kMagic;
    qToLittleEndian<quint32>(session, header + 4);
    qToLittleEndian<quint32>(sequence, header + 8);
    qToLittleEndian<quint16>(id, header + 14);
    qToLittleEndian<quint32>(quint32(json.size() + 2), header + 16);
    packet += json;
    packet += '\n';
    packet += '\0';
    return packet;
}

bool okRet(const QJsonObject &reply)
{
    const int ret = reply.value(QStringLiteral("Ret")).toInt(-1);
    return ret == 100 || ret == 150 || ret == 515;
}

QJsonObject parseBody(QByteArray body)
{
    while (!body.isEmpty() && (body.endsWith('\0') || body.endsWith('\n')))
        body.chop(1);
    return QJsonDocument::fromJson(body).object();
}

} // namespace Xmeye
