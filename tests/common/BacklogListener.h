#pragma once

#include <QHostAddress>
#include <QtGlobal>

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A listening socket that never accepts: the kernel completes each handshake
// into its backlog, so a client's connect succeeds while this process opens
// no descriptor for it (a test that rations descriptors keeps them all).
// IPv4 or IPv6, with the interface index of a link-local address.
class BacklogListener {
public:
    static constexpr int kBacklog = 128;

    explicit BacklogListener(const QHostAddress &address, quint32 zone = 0)
    {
        sockaddr_storage storage{};
        socklen_t length = 0;
        if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
            in6->sin6_family = AF_INET6;
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
            in6->sin6_scope_id = zone;
            length = sizeof *in6;
        } else {
            auto *in = reinterpret_cast<sockaddr_in *>(&storage);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(address.toIPv4Address());
            length = sizeof *in;
        }
        fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 ||
            ::listen(fd, kBacklog) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
            return;
        port = ntohs(storage.ss_family == AF_INET6
                         ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                         : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    }
    ~BacklogListener()
    {
        if (fd >= 0)
            ::close(fd);
    }
    BacklogListener(const BacklogListener &) = delete;
    BacklogListener &operator=(const BacklogListener &) = delete;

    bool listening() const { return port != 0; }

    quint16 port = 0;

private:
    int fd = -1;
};
