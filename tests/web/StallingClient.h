#pragma once

// A client that reads only when told, over a receive buffer and a segment
// size made small before it connects, so that little of what the server
// sends waits in the system and the rest piles up on the server's side, as
// with a browser that has stopped reading. Over TLS when asked: OpenSSL on
// the same socket, its handshake driven while the test's event loop serves
// it. Whether the server's end (its reset or its FIN) has come is read from
// the socket's TCP state, without reading what waits before it.

#include "web/RawHttp.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

class StallingClient {
public:
    static constexpr int kReceiveBufferBytes = 4096;
    static constexpr int kSegmentBytes = 1024;

    StallingClient(quint16 port, bool tls)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &kSegmentBytes, sizeof kSegmentBytes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system completes a loopback connection before the server
        // accepts it, so a blocking connect does not wait on the event loop.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ready = !tls || handshake();
    }
    ~StallingClient()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
        if (fd >= 0)
            ::close(fd);
    }
    StallingClient(const StallingClient &) = delete;
    StallingClient &operator=(const StallingClient &) = delete;

    bool ready = false;    // connected, and in TLS when asked
    qint64 received = 0;   // what was read, decrypted
    bool cleanEnd = false; // the server's FIN (and close notify, over TLS) was read
    bool reset = false;    // reading found the connection reset or broken
    bool cutEnd = false;   // over TLS: the server's FIN came without the close notify

    bool send(const QByteArray &bytes)
    {
        int done = 0;
        return RawHttp::waitUntil([&] {
            while (done < bytes.size()) {
                const int n = ssl ? SSL_write(ssl, bytes.constData() + done, bytes.size() - done)
                                  : int(::send(fd, bytes.constData() + done,
                                               size_t(bytes.size() - done), MSG_NOSIGNAL));
                if (n <= 0)
                    return false;
                done += n;
            }
            return true;
        });
    }

    // Takes at most max bytes of what waits, appended to *into when given;
    // what follows the data (the server's end) is noted once it is reached.
    void read(qint64 max, QByteArray *into = nullptr)
    {
        char buffer[16384];
        while (max > 0 && !cleanEnd && !reset && !cutEnd) {
            const int size = int(qMin<qint64>(max, sizeof buffer));
            ERR_clear_error();
            const int n =
                ssl ? SSL_read(ssl, buffer, size) : int(::recv(fd, buffer, size_t(size), 0));
            if (n > 0) {
                received += n;
                max -= n;
                if (into)
                    into->append(buffer, n);
                continue;
            }
            if (ssl) {
                const int error = SSL_get_error(ssl, n);
                if (error == SSL_ERROR_WANT_READ)
                    return;
                cleanEnd = error == SSL_ERROR_ZERO_RETURN;
                cutEnd = error == SSL_ERROR_SSL &&
                         ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
                reset = !cleanEnd && !cutEnd;
                return;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            cleanEnd = n == 0;
            reset = n < 0;
        }
    }

    // The server has ended the connection, by a reset or its FIN, whether
    // what came before was read or not.
    bool ended() const
    {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            return true;
        return info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT;
    }

    // Goes, over TLS with its close notify first when asked. What it left
    // unread makes the system reset the connection.
    void leave(bool closeNotify)
    {
        if (ssl && closeNotify)
            SSL_shutdown(ssl);
        ::close(fd);
        fd = -1;
    }

private:
    bool handshake()
    {
        context = SSL_CTX_new(TLS_client_method());
        ssl = context ? SSL_new(context) : nullptr;
        if (!ssl || SSL_set_fd(ssl, fd) != 1)
            return false;
        bool failed = false;
        const bool done = RawHttp::waitUntil([&] {
            const int result = SSL_connect(ssl);
            if (result == 1)
                return true;
            const int error = SSL_get_error(ssl, result);
            failed = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
            return failed;
        });
        return done && !failed;
    }

    int fd = -1;
    SSL_CTX *context = nullptr;
    SSL *ssl = nullptr;
};
