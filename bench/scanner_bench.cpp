// Times the port scanner as the network scanner dialog runs it (the dialog's
// seven ports, 384 connections at once, 900 ms each) and measures how late a
// 10 ms event-loop timer runs meanwhile. Run by hand:
//
//   scanner_bench [range]          a loopback range, default 127.0.30.0/22,
//                                  then nmap on the same targets when present
//   scanner_bench --silent [N]     in a network namespace of its own: N
//                                  addresses (default 200) that never answer,
//                                  so every connection runs into its time-out
//
// Loopback addresses refuse at once; the silent ones show the time-out-bound
// rate that a real LAN of absent hosts gives.

#include "discovery/IpRanges.h"
#include "discovery/PortScanner.h"
#include "fakes/PrivateNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

const QList<int> kPorts{37777, 8000, 34567, 6036, 554, 80, 8899};
constexpr int kTimeoutMs = 900;
constexpr int kAtOnce = 384;
constexpr int kTickMs = 10;
constexpr int kAddressLimit = 70000;

QTextStream out(stdout);

struct Figures {
    qint64 elapsedMs = 0;
    qint64 maxTimerLateMs = 0;
    double meanTimerLateMs = 0;
    int open = 0;
};

Figures scan(const QStringList &hosts)
{
    PortScanner scanner;
    QEventLoop loop;
    Figures f;
    QObject::connect(&scanner, &PortScanner::hostDone,
                     [&f](const QString &, const QList<int> &ports) { f.open += ports.size(); });
    QObject::connect(&scanner, &PortScanner::finished, &loop, &QEventLoop::quit);

    // A 10 ms timer: how late it fires is how long the loop was busy.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    qint64 lateSum = 0;
    int ticks = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 late = std::max<qint64>(0, sinceTick.restart() - kTickMs);
        f.maxTimerLateMs = std::max(f.maxTimerLateMs, late);
        lateSum += late;
        ++ticks;
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start(kTickMs);
    scanner.start(hosts, kPorts, kTimeoutMs, kAtOnce);
    loop.exec();
    f.elapsedMs = clock.elapsed();
    f.meanTimerLateMs = ticks ? double(lateSum) / ticks : 0;
    return f;
}

void report(const QString &what, int connections, const Figures &f)
{
    out << what << ": " << connections << " connections in " << f.elapsedMs << " ms ("
        << qRound64(connections * 1000.0 / std::max<qint64>(1, f.elapsedMs)) << " per s), open "
        << f.open << "; 10 ms timer late by mean " << QString::number(f.meanTimerLateMs, 'f', 2)
        << " ms, max " << f.maxTimerLateMs << " ms\n";
    out.flush();
}

void runNmap(const QString &range, int connections)
{
    const QString nmap = QStandardPaths::findExecutable(QStringLiteral("nmap"));
    if (nmap.isEmpty()) {
        out << "nmap: not installed, no comparison\n";
        return;
    }
    QStringList ports;
    for (int port : kPorts)
        ports.append(QString::number(port));
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(
        nmap, {"-sT", "-n", "-Pn", "--max-retries", "0", "-p", ports.join(','), "-oG", "-", range});
    process.waitForFinished(-1);
    const qint64 ms = clock.elapsed();
    const int open =
        QString::fromLocal8Bit(process.readAllStandardOutput()).count(QStringLiteral("/open/"));
    out << "nmap -sT -n -Pn --max-retries 0: " << connections << " connections in " << ms << " ms ("
        << qRound64(connections * 1000.0 / std::max<qint64>(1, ms)) << " per s), open " << open
        << "\n";
}

bool silentHosts(int count, QStringList *hosts)
{
    QString why;
    using PrivateNetwork::runIp;
    const bool ok =
        runIp({"link", "add", "scan0", "type", "veth", "peer", "name", "scan1"}, &why) &&
        runIp({"link", "set", "scan0", "up"}, &why) &&
        runIp({"link", "set", "scan1", "up"}, &why) &&
        runIp({"addr", "add", "10.77.0.1/16", "dev", "scan0"}, &why);
    for (int i = 0; ok && i < count; ++i) {
        const QString host = QStringLiteral("10.77.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
        // A neighbour entry with a MAC nobody owns: the SYN leaves and no
        // answer ever comes.
        if (!runIp({"neigh", "replace", host, "lladdr", "02:00:00:00:00:99", "dev", "scan0", "nud",
                    "permanent"},
                   &why))
            break;
        hosts->append(host);
    }
    if (!ok || hosts->size() != count) {
        out << "silent addresses: " << why << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool silent = argc > 1 && QByteArray(argv[1]) == "--silent";
    if (silent)
        PrivateNetwork::enter(argv);
    QCoreApplication app(argc, argv);

    if (silent) {
        if (!PrivateNetwork::active()) {
            out << PrivateNetwork::skipReason() << "\n";
            return 1;
        }
        const int count = argc > 2 ? QByteArray(argv[2]).toInt() : 200;
        QStringList hosts;
        if (!silentHosts(count, &hosts))
            return 1;
        report(QStringLiteral("silent addresses, time-out bound"), hosts.size() * kPorts.size(),
               scan(hosts));
        return 0;
    }

    const QString range =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("127.0.30.0/22");
    QString error;
    const QStringList hosts = expandIpRanges(range, &error, kAddressLimit);
    if (!error.isEmpty()) {
        out << error << "\n";
        return 1;
    }
    const int connections = hosts.size() * kPorts.size();
    report(QStringLiteral("PortScanner %1").arg(range), connections, scan(hosts));
    runNmap(range, connections);
    return 0;
}
