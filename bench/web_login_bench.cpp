// Wrong-password logins from a crowd of loopback addresses (four each, so
// that no address is locked) against the web server, while another client
// fetches "/app.css" every 50 ms: how long that takes (it should stay far
// below 100 ms at the median), how the logins were answered, and the
// longest turn of the server's event loop. First the same fetches without
// the flood.
//
//   web_login_bench [ADDRESSES] [PARALLEL]    (defaults 1000 and 48)

#include "BenchTools.h"
#include "FreePort.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAttemptsPerAddress = 4;
constexpr int kFetchEveryMs = 50;
constexpr int kQuietFetches = 40;

// One request from a loopback address of its own, read until the server
// closes; the answer's status, 0 without one.
int exchange(quint32 from, quint16 port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(from);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        ::close(fd);
        return 0;
    }
    ::send(fd, request.constData(), size_t(request.size()), 0);
    QByteArray answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, int(n));
    ::close(fd);
    const QList<QByteArray> words = answer.left(answer.indexOf("\r\n")).split(' ');
    return words.size() >= 2 ? words.at(1).toInt() : 0;
}

QByteArray loginRequest()
{
    const QByteArray body = R"({"user":"admin","password":"wrong"})";
    return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

struct Fetches {
    std::mutex mutex;
    std::vector<double> ms;
    int failed = 0;
};

// Fetches the style sheet every 50 ms until told to stop.
void fetchLoop(quint16 port, const std::atomic<bool> &stop, Fetches *into, int most)
{
    const QByteArray request = "GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; !stop && (most <= 0 || i < most); ++i) {
        QElapsedTimer timer;
        timer.start();
        const int status = exchange(INADDR_LOOPBACK, port, request);
        const double ms = timer.nsecsElapsed() / 1e6;
        {
            std::lock_guard<std::mutex> lock(into->mutex);
            if (status == 200)
                into->ms.push_back(ms);
            else
                ++into->failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kFetchEveryMs));
    }
}

QString figures(Fetches &f)
{
    std::lock_guard<std::mutex> lock(f.mutex);
    std::vector<double> v = f.ms;
    if (v.empty())
        return QStringLiteral("no answers (%1 failed)").arg(f.failed);
    std::sort(v.begin(), v.end());
    const auto at = [&v](double q) { return v[std::min(v.size() - 1, size_t(q * v.size()))]; };
    return QStringLiteral("%1 fetches, p50 %2 ms, p95 %3 ms, max %4 ms, %5 failed")
        .arg(v.size())
        .arg(at(0.5), 0, 'f', 1)
        .arg(at(0.95), 0, 'f', 1)
        .arg(v.back(), 0, 'f', 1)
        .arg(f.failed);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int addresses = argc > 1 ? atoi(argv[1]) : 1000;
    const int parallel = argc > 2 ? atoi(argv[2]) : 48;

    QTemporaryDir config;
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    QSettings().setValue(QStringLiteral("web/https"), false);

    DeviceStore store;
    store.users.append(
        Auth::makeUser(QStringLiteral("admin"), QStringLiteral("admin"), QStringLiteral("right")));
    WebServer server(&store);
    const quint16 port = freePort();
    QString error;
    if (!server.start(port, &error)) {
        out << "web server did not start: " << error << "\n";
        return 1;
    }

    {
        Fetches quiet;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        std::thread fetcher([&] {
            fetchLoop(port, stop, &quiet, kQuietFetches);
            done = true;
        });
        const double longest = BenchTools::longestTurnUntil(done);
        fetcher.join();
        out << "/app.css, no flood: " << figures(quiet) << "; longest turn " << longest << " ms\n";
        out.flush();
    }

    // 127.1.0.0 on: one address per attacker, four wrong logins each.
    std::atomic<int> nextAttempt{0};
    const int attempts = addresses * kAttemptsPerAddress;
    std::mutex statusMutex;
    QMap<int, int> statuses;
    std::atomic<int> running{parallel};
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    const QByteArray login = loginRequest();
    Fetches flooded;
    QElapsedTimer wall;
    wall.start();
    const double cpu = BenchTools::cpuSeconds(RUSAGE_SELF);
    std::vector<std::thread> crowd;
    for (int t = 0; t < parallel; ++t) {
        crowd.emplace_back([&] {
            for (int i; (i = nextAttempt++) < attempts;) {
                const quint32 from = (127u << 24) + (1u << 16) + quint32(i % addresses);
                const int status = exchange(from, port, login);
                std::lock_guard<std::mutex> lock(statusMutex);
                ++statuses[status];
            }
            if (--running == 0)
                done = true;
        });
    }
    std::thread fetcher([&] { fetchLoop(port, stop, &flooded, 0); });
    const double longest = BenchTools::longestTurnUntil(done);
    stop = true;
    for (std::thread &t : crowd)
        t.join();
    fetcher.join();
    const double seconds = wall.elapsed() / 1000.0;
    out << QStringLiteral("flood: %1 logins from %2 addresses, %3 at once, in %4 s = %5 logins/s, "
                          "server CPU %6 s\n")
               .arg(attempts)
               .arg(addresses)
               .arg(parallel)
               .arg(seconds, 0, 'f', 1)
               .arg(attempts / seconds, 0, 'f', 0)
               .arg(BenchTools::cpuSeconds(RUSAGE_SELF) - cpu, 0, 'f', 1);
    out << "  answers:";
    for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it)
        out << " " << it.key() << " x" << it.value();
    out << "\n/app.css, during the flood: " << figures(flooded) << "; longest turn " << longest
        << " ms\n";
    return 0;
}
