#pragma once

#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback listener that completes no further handshake: its accept queue
// (backlog 0) is already taken by one connection, so the kernel drops new
// SYNs and a client's connect hangs until the queue frees. release() takes
// the waiting connection, after which the next SYN retransmit succeeds.
class SilentListener {
public:
    explicit SilentListener(const char *address)
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        if (::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 0) != 0)
            return;
        socklen_t length = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &length);
        port = ntohs(addr.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(filler, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            ok = true;
    }
    ~SilentListener()
    {
        for (int fd : {accepted, filler, listener})
            if (fd >= 0)
                ::close(fd);
    }
    void release() { accepted = ::accept(listener, nullptr, nullptr); }

    bool ok = false;
    quint16 port = 0;

private:
    int listener = -1;
    int filler = -1;
    int accepted = -1;
};
