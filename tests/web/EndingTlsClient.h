#pragma once

// A TLS client of OpenSSL's own, blocking on a thread of its own, that ends
// its side of the connection in each way a client may, which Qt's TLS client
// cannot all do: a close of the socket, a close notify with the close, TCP's
// half-close, or a close notify with TCP left open. Then it reads what the
// server still sends until the server ends, and tells whether that end was
// TLS's close notify. Its results are read once it has finished.

#include <QByteArray>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

class EndingTlsClient : public QThread {
    Q_OBJECT

public:
    enum End {
        Stay,                // ends nothing: the server ends the connection
        Close,               // closes its socket
        CloseNotifyAndClose, // a close notify, then the socket's close
        HalfClose,           // shuts down TCP's sending side
        CloseNotifyOnly,     // a close notify, TCP left open both ways
    };

    // The request goes out first; when `then` is not empty, it follows once
    // the head of the server's answer has come (a WebSocket's frames after
    // the 101), and the client's end follows that.
    EndingTlsClient(quint16 port, const QByteArray &request, End end,
                    const QByteArray &then = QByteArray())
        : port(port), request(request), then(then), end(end)
    {
    }
    ~EndingTlsClient() override { wait(); }

    bool sent = false;         // the request (and `then`) left in full
    QByteArray received;       // what the server sent, decrypted
    bool closeNotify = false;  // the server's close notify came
    bool serverClosed = false; // then TCP ended too, from the server's side

protected:
    void run() override
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return;
        // A server that never answers must not hold the test for ever.
        const timeval limit{kWaitSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        SSL_CTX *context = SSL_CTX_new(TLS_client_method());
        SSL *ssl = context ? SSL_new(context) : nullptr;
        if (ssl && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1)
            talk(ssl, fd);
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(fd);
    }

private:
    static constexpr int kWaitSeconds = 30;

    void talk(SSL *ssl, int fd)
    {
        if (!writeAll(ssl, request))
            return;
        if (!then.isEmpty()) {
            while (!received.contains("\r\n\r\n")) {
                if (!readSome(ssl))
                    return;
            }
            if (!writeAll(ssl, then))
                return;
        }
        sent = true;
        switch (end) {
        case Stay:
            break;
        case Close:
            return;
        case CloseNotifyAndClose:
            SSL_shutdown(ssl);
            return;
        case HalfClose:
            ::shutdown(fd, SHUT_WR);
            break;
        case CloseNotifyOnly:
            SSL_shutdown(ssl);
            break;
        }
        while (readSome(ssl)) {
        }
        closeNotify = (SSL_get_shutdown(ssl) & SSL_RECEIVED_SHUTDOWN) != 0;
        char byte = 0;
        serverClosed = ::recv(fd, &byte, 1, 0) == 0;
    }

    bool writeAll(SSL *ssl, const QByteArray &bytes)
    {
        int done = 0;
        while (done < bytes.size()) {
            const int n = SSL_write(ssl, bytes.constData() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // False once the server has ended (or nothing came in time).
    bool readSome(SSL *ssl)
    {
        char buffer[16384];
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        received.append(buffer, n);
        return true;
    }

    const quint16 port;
    const QByteArray request;
    const QByteArray then;
    const End end;
};
