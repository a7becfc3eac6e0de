// What stalled browsers make the web side hold: one session opens N live
// streams of an 8 Mb/s camera (the RTSP test peer's /h264rich) or, with
// --heavy, of an 18 Mb/s one (/h264heavy) and reads nothing, over HTTPS or
// plain HTTP, in waves. For each wave the process's peak VmRSS while the
// viewers stall, and its VmRSS once they have gone and the given pause has
// passed, against what it was before the first wave; and how many
// connections the budget for all clients cut (its lines in "streams.log").
// --pump-ms P takes the streams' output every P ms instead of every 20: a
// long period keeps it in their muxers, as a GUI thread too busy to take it
// would.
//
// web_stalled_bench [--viewers N] [--waves W] [--stall-seconds S]
//                   [--after-seconds A] [--http] [--heavy] [--pump-ms P]

#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "web/StallingClient.h"
#include "web/WebServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

constexpr int kSampleMs = 250;
constexpr int kAcceptMs = 5;
constexpr int kSessionMs = 3600000;
constexpr int kPeerLifetimeSeconds = 3600;

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int vmRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toInt() / 1024;
    }
    return 0;
}

// The budget's cuts logged so far.
int budgetCuts()
{
    QFile log(StreamLog::path());
    return log.open(QIODevice::ReadOnly)
               ? int(log.readAll().count(QByteArrayLiteral("очереди клиентов заняли")))
               : 0;
}

int intOption(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int viewers = intOption(args, QStringLiteral("--viewers"), 90);
    const int waves = intOption(args, QStringLiteral("--waves"), 3);
    const int stallSeconds = intOption(args, QStringLiteral("--stall-seconds"), 30);
    const int afterSeconds = intOption(args, QStringLiteral("--after-seconds"), 30);
    const bool https = !args.contains(QStringLiteral("--http"));
    const bool heavy = args.contains(QStringLiteral("--heavy"));
    const int pumpMs = intOption(args, QStringLiteral("--pump-ms"), WebLimits().muxPumpMs);
    QTextStream out(stdout);

    QTemporaryDir config;
    qputenv("VISTORA_CONFIG_DIR", config.path().toLocal8Bit());
    QCoreApplication::setOrganizationName(QStringLiteral("VistoraBench"));
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    QSettings().setValue(QStringLiteral("web/https"), https);
    StreamLog::init(false);

    RtspTestServer rtsp(kPeerLifetimeSeconds);
    QString why;
    if (!rtsp.start(&why)) {
        out << "RTSP test peer: " << why << "\n";
        return 1;
    }
    DeviceStore store;
    const DeviceStore::User user =
        Auth::makeUser(QStringLiteral("bench"), QStringLiteral("operator"), QStringLiteral("b"));
    store.users.append(user);
    DeviceInfo d;
    d.name = QStringLiteral("bench");
    d.vendor = QStringLiteral("custom");
    d.host = QStringLiteral("127.0.0.1");
    d.customMain = rtsp.url(heavy ? QStringLiteral("/h264heavy") : QStringLiteral("/h264rich"));
    d.channels = 1;
    const QString cam = store.addDevice(d) + QStringLiteral("/1");

    WebServer server(&store);
    server.limits.muxPumpMs = pumpMs;
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    if (!server.start(port, &why)) {
        out << "web server: " << why << "\n";
        return 1;
    }
    const QString token = WebSessions::newToken();
    WebSessions::Session session;
    session.user = user.name;
    session.role = user.role;
    session.hash = user.hash;
    session.expires = QDateTime::currentMSecsSinceEpoch() + kSessionMs;
    server.logins.sessions.insert(token, session);
    const QByteArray request = "GET /api/live?cam=" + cam.toLatin1() +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: orv_session=" +
                               token.toLatin1() + "\r\n\r\n";

    spin(1000);
    const int before = vmRssMiB();
    out << (https ? "HTTPS" : "HTTP") << ", " << viewers << " stalled viewers of an "
        << (heavy ? "18" : "8") << " Mb/s camera, pump every " << pumpMs
        << " ms, VmRSS before: " << before << " MiB\n";
    out.flush();
    for (int wave = 1; wave <= waves; ++wave) {
        const int cutsBefore = budgetCuts();
        std::vector<std::unique_ptr<StallingClient>> clients;
        for (int i = 0; i < viewers; ++i) {
            clients.push_back(std::make_unique<StallingClient>(port, https));
            if (clients.back()->ready)
                clients.back()->send(request);
            // The server takes each connection in before the listen queue fills.
            spin(kAcceptMs);
        }
        int peak = 0;
        QElapsedTimer stalled;
        stalled.start();
        while (stalled.elapsed() < stallSeconds * 1000) {
            spin(kSampleMs);
            peak = qMax(peak, vmRssMiB());
        }
        for (auto &client : clients)
            client->leave(false);
        clients.clear();
        spin(afterSeconds * 1000);
        out << "wave " << wave << ": peak VmRSS " << peak << " MiB, " << afterSeconds
            << " s after they left " << vmRssMiB() << " MiB (before " << before
            << "), cut by the budget: " << budgetCuts() - cutsBefore << "\n";
        out.flush();
    }
    server.stop();
    return 0;
}
