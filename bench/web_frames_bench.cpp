// The browser's WebSocket frames as the web server reads them: bursts of
// 6-byte masked pings from 64 KiB to 16 MiB (or MAX_MIB), first through the
// frame parser as one buffer, then through a live stream's socket on the
// server, where a loopback client writes the burst and a close and waits for
// the server's close (timed from its first frame; its pongs come before). The rate should stay flat as the burst grows,
// and the longest turn of the server's event loop short whatever the burst.
//
//   web_frames_bench [MAX_MIB]    (default 16)

#include "BenchTools.h"
#include "FreePort.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "web/WebServer.h"
#include "web/WebSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kKiB = 1024;
const QByteArray kPing = QByteArray("\x89\x80\x01\x02\x03\x04", 6);
const QByteArray kClose = QByteArray("\x88\x80\x01\x02\x03\x04", 6);

QByteArray burst(qint64 bytes)
{
    QByteArray b;
    b.reserve(int(bytes));
    while (b.size() + kPing.size() <= bytes)
        b += kPing;
    return b;
}

// A blocking loopback client on its own thread: the handshake, the burst and
// a close, then everything until the server closes. True when the server's
// close frame came back; *seconds from the first frame sent to the close.
bool browser(quint16 port, const QByteArray &request, const QByteArray &frames, double *seconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return false;
    }
    QByteArray received;
    char buffer[65536];
    const auto sendAll = [fd](const QByteArray &bytes) {
        qint64 at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.constData() + at, size_t(bytes.size() - at), 0);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    };
    bool ok = sendAll(request);
    while (ok && !received.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        ok = n > 0;
        if (ok)
            received.append(buffer, int(n));
    }
    QElapsedTimer timer;
    timer.start();
    ok = ok && received.startsWith("HTTP/1.1 101") && sendAll(frames + kClose);
    received.clear();
    for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        received.append(buffer, int(n));
    *seconds = qMax(timer.nsecsElapsed() / 1e9, 1e-6);
    ::close(fd);
    return ok && received.endsWith(QByteArray("\x88\x00", 2));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const qint64 maxBytes = (argc > 1 ? atoll(argv[1]) : 16) * kKiB * kKiB;

    out << "The frame parser, one buffer per burst:\n";
    for (qint64 size = 64 * kKiB; size <= maxBytes; size *= 4) {
        QByteArray buffer = burst(size) + kClose;
        const double cpu = BenchTools::cpuSeconds(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        WebSocket::MessageState message;
        WebSocket::readClientFrames(&buffer, &message);
        const double wall = qMax(timer.nsecsElapsed() / 1e9, 1e-6);
        BenchTools::report(out, QStringLiteral("parser, %1 KiB").arg(size / kKiB), size, wall,
                           BenchTools::cpuSeconds(RUSAGE_SELF) - cpu);
    }

    QTemporaryDir config;
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    QSettings().setValue(QStringLiteral("web/https"), false);

    DeviceStore store;
    const DeviceStore::User user =
        Auth::makeUser(QStringLiteral("bench"), QStringLiteral("admin"), QStringLiteral("bench"));
    store.users.append(user);
    QTcpServer closed; // a camera that never answers: the stream waits for video
    closed.listen(QHostAddress::LocalHost);
    DeviceInfo camera;
    camera.name = QStringLiteral("bench");
    camera.vendor = QStringLiteral("custom");
    camera.host = QStringLiteral("127.0.0.1");
    camera.customMain = QStringLiteral("rtsp://127.0.0.1:%1/none").arg(closed.serverPort());
    camera.channels = 1;
    closed.close();
    const QString cam = store.addDevice(camera) + QStringLiteral("/1");

    WebServer server(&store);
    const quint16 port = freePort();
    QString error;
    if (!server.start(port, &error)) {
        out << "web server did not start: " << error << "\n";
        return 1;
    }
    const QString token = WebSessions::newToken();
    server.logins.sessions.insert(
        token, WebSessions::Session{user.name, user.role,
                                    QDateTime::currentMSecsSinceEpoch() + 3600000, user.hash});
    const QByteArray request =
        "GET /api/ws/live?cam=" + cam.toLatin1() +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Key: YmVuY2ggZnJhbWVzIGtleQ==\r\n"
        "Cookie: orv_session=" +
        token.toLatin1() + "\r\n\r\n";

    out << "Through a stream's socket on the server:\n";
    for (qint64 size = 64 * kKiB; size <= maxBytes; size *= 4) {
        const QByteArray frames = burst(size);
        std::atomic<bool> done{false};
        bool ok = false;
        double seconds = 0;
        std::thread client([&] {
            ok = browser(port, request, frames, &seconds);
            done = true;
        });
        const double longest = BenchTools::longestTurnUntil(done);
        client.join();
        out << QStringLiteral("%1: %2 MB/s from the first frame to the close%3, longest turn "
                              "of the event loop %4 ms\n")
                   .arg(QStringLiteral("server, %1 KiB").arg(size / kKiB), 24)
                   .arg(size / BenchTools::kMegabyte / seconds, 0, 'f', 1)
                   .arg(ok ? QString() : QStringLiteral(" (no close came)"))
                   .arg(longest, 0, 'f', 1);
        out.flush();
    }
    return 0;
}
