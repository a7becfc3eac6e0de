// The port scanner as the network scanner dialog runs it (the dialog's seven
// ports, 384 connections at once, 900 ms each) against nmap doing the same
// job: "-sT -Pn -n --max-retries 0" with the same parallelism
// ("--min-parallelism/--max-parallelism 384"), the same time-out for every
// connection (initial, min and max RTT time-out 900 ms), every host in one
// group, and the same address list (-iL). Both run as whole processes, the
// scanner in a child of this program (--scan), several rounds interleaved;
// reports the wall time and the CPU time (user + system) of each process,
// min / median / max, and the ratios scanner/nmap. The child also tells how
// late a 10 ms event-loop timer ran during its scan. Run by hand:
//
//   scanner_bench [--rounds N] [range]   a loopback range, default
//                                        127.0.30.0/24 (every port refused)
//   scanner_bench --silent [N]           in a network namespace of its own:
//                                        N addresses (default 200) that never
//                                        answer, so every connection runs
//                                        into its time-out
//
// Needs nmap (Debian package "nmap", installed by hand: apt-get install
// --no-install-recommends nmap); ./test does not.
//
// Loopback addresses refuse at once; the silent ones show the time-out-bound
// rate that a real LAN of absent hosts gives.

#include "BenchTools.h"
#include "discovery/IpRanges.h"
#include "discovery/PortScanner.h"
#include "fakes/PrivateNetwork.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

const QList<int> kPorts{37777, 8000, 34567, 6036, 554, 80, 8899};
constexpr int kTimeoutMs = 900;
constexpr int kAtOnce = 384;
constexpr int kTickMs = 10;
constexpr int kAddressLimit = 70000;
constexpr int kDefaultRounds = 5;
constexpr int kDefaultSilentHosts = 200;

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

// One whole process run to its end: wall time, CPU time (user + system, as
// the kernel counted it for the child) and what it printed.
struct Process {
    double wallMs = -1;
    double cpuMs = -1;
    QString output;
};

Process runProcess(const QString &program, const QStringList &args)
{
    Process p;
    QProcess process;
    const double cpuBefore = BenchTools::cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer clock;
    clock.start();
    process.start(program, args);
    if (!process.waitForFinished(BenchTools::kToolTimeoutMs) || process.exitCode() != 0) {
        p.output = QString::fromLocal8Bit(process.readAllStandardError());
        return p;
    }
    p.wallMs = clock.nsecsElapsed() / 1e6;
    p.cpuMs = (BenchTools::cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) * 1000.0;
    p.output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return p;
}

QStringList nmapArgs(const QString &hostList)
{
    QStringList ports;
    for (int port : kPorts)
        ports.append(QString::number(port));
    const QString parallel = QString::number(kAtOnce);
    const QString timeout = QStringLiteral("%1ms").arg(kTimeoutMs);
    QStringList args{"-sT", "-Pn", "-n", "--max-retries", "0"};
    args << "--min-parallelism" << parallel << "--max-parallelism" << parallel;
    args << "--initial-rtt-timeout" << timeout << "--min-rtt-timeout" << timeout
         << "--max-rtt-timeout" << timeout;
    args << "--min-hostgroup" << QString::number(kAddressLimit);
    args << "-p" << ports.join(',') << "-oG"
         << "-"
         << "-iL" << hostList;
    return args;
}

struct Sides {
    std::vector<double> scannerWall, scannerCpu, nmapWall, nmapCpu;
};

void summarize(const Sides &s)
{
    using namespace BenchTools;
    out << "whole processes, ms min / median / max:\n";
    reportSpread(out, QStringLiteral("scanner wall"), s.scannerWall, QStringLiteral("ms"), 0);
    reportSpread(out, QStringLiteral("nmap wall"), s.nmapWall, QStringLiteral("ms"), 0);
    reportSpread(out, QStringLiteral("scanner CPU"), s.scannerCpu, QStringLiteral("ms"), 0);
    reportSpread(out, QStringLiteral("nmap CPU"), s.nmapCpu, QStringLiteral("ms"), 0);
    out << QStringLiteral("  scanner/nmap: wall %1, CPU %2\n")
               .arg(ratioText(spread(s.scannerWall), spread(s.nmapWall)),
                    ratioText(spread(s.scannerCpu), spread(s.nmapCpu)));
    out.flush();
}

// Both processes on the same addresses, rounds interleaved.
int compare(const QString &range, int rounds, const QString &self)
{
    QString error;
    const QStringList hosts = expandIpRanges(range, &error, kAddressLimit);
    if (!error.isEmpty()) {
        out << error << "\n";
        return 1;
    }
    const QString nmap = QStandardPaths::findExecutable(QStringLiteral("nmap"));
    if (nmap.isEmpty()) {
        out << "nmap is not installed (apt-get install --no-install-recommends nmap)\n";
        return 1;
    }
    QTemporaryFile hostList;
    if (!hostList.open() || hostList.write(hosts.join('\n').toLatin1() + '\n') < 0 ||
        !hostList.flush()) {
        out << "cannot write the address list\n";
        return 1;
    }
    const int connections = hosts.size() * kPorts.size();
    out << range << ": " << hosts.size() << " addresses, " << connections << " connections, "
        << rounds << " rounds\n";
    out.flush();
    Sides sides;
    for (int round = 0; round < rounds; ++round) {
        const Process scanner = runProcess(self, {QStringLiteral("--scan"), range});
        const Process tool = runProcess(nmap, nmapArgs(hostList.fileName()));
        if (scanner.wallMs < 0 || tool.wallMs < 0) {
            out << "a run failed: " << scanner.output << tool.output << "\n";
            return 1;
        }
        const int open = tool.output.count(QStringLiteral("/open/"));
        out << "  scanner " << qRound(scanner.wallMs) << " ms wall, " << qRound(scanner.cpuMs)
            << " ms CPU; nmap " << qRound(tool.wallMs) << " ms wall, " << qRound(tool.cpuMs)
            << " ms CPU, open " << open << "\n    " << scanner.output.trimmed() << "\n";
        out.flush();
        sides.scannerWall.push_back(scanner.wallMs);
        sides.scannerCpu.push_back(scanner.cpuMs);
        sides.nmapWall.push_back(tool.wallMs);
        sides.nmapCpu.push_back(tool.cpuMs);
    }
    summarize(sides);
    return 0;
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
    const QStringList args = app.arguments();

    if (silent) {
        if (!PrivateNetwork::active()) {
            out << PrivateNetwork::skipReason() << "\n";
            return 1;
        }
        const int count = args.size() > 2 ? args[2].toInt() : kDefaultSilentHosts;
        QStringList hosts;
        if (!silentHosts(count, &hosts))
            return 1;
        report(QStringLiteral("silent addresses, time-out bound"), hosts.size() * kPorts.size(),
               scan(hosts));
        return 0;
    }

    if (args.size() > 2 && args[1] == QLatin1String("--scan")) {
        // The child: one scan of the range.
        QString error;
        const QStringList hosts = expandIpRanges(args[2], &error, kAddressLimit);
        if (!error.isEmpty()) {
            out << error << "\n";
            return 1;
        }
        report(QStringLiteral("PortScanner %1").arg(args[2]), hosts.size() * kPorts.size(),
               scan(hosts));
        return 0;
    }

    int rounds = kDefaultRounds;
    QString range = QStringLiteral("127.0.30.0/24");
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--rounds") && i + 1 < args.size())
            rounds = std::max(1, args[++i].toInt());
        else
            range = args[i];
    }
    return compare(range, rounds, QCoreApplication::applicationFilePath());
}
