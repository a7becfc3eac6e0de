#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <atomic>

#include <sys/resource.h>

#include <algorithm>
#include <vector>

// What the benchmarks share: CPU time, running the comparison tools (ffmpeg,
// curl), one report line per run, and the spread of a figure over rounds with
// the ratio of two sides.
namespace BenchTools {

constexpr int kToolTimeoutMs = 3600000;
constexpr double kMegabyte = 1024.0 * 1024.0;

// User plus system seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the tool to its end; true when it exited with 0. *out gets its output.
inline bool run(const QString &program, const QStringList &args, QString *out = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool ok = process.waitForFinished(kToolTimeoutMs) && process.exitCode() == 0;
    if (out)
        *out = QString::fromLocal8Bit(process.readAll());
    return ok;
}

inline void report(QTextStream &out, const QString &what, qint64 bytes, double wallSeconds,
                   double cpu)
{
    out << QStringLiteral("%1: %2 MB in %3 s = %4 MB/s, CPU %5 s (%6 %)\n")
               .arg(what, 24)
               .arg(bytes / kMegabyte, 0, 'f', 1)
               .arg(wallSeconds, 0, 'f', 2)
               .arg(bytes / kMegabyte / wallSeconds, 0, 'f', 1)
               .arg(cpu, 0, 'f', 2)
               .arg(100.0 * cpu / wallSeconds, 0, 'f', 0);
    out.flush();
}

// Runs the event loop until done turns true; its longest turn in ms, seen as
// the longest gap between ticks of a timer that is always due.
inline double longestTurnUntil(const std::atomic<bool> &done)
{
    qint64 longest = 0;
    QElapsedTimer turn;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = qMax(longest, turn.nsecsElapsed());
        turn.restart();
    });
    turn.start();
    ticker.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return longest / 1e6;
}

// The smallest, middle and largest of one side's figures over the rounds.
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> values)
{
    Spread s;
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.min = values.front();
    s.median = values[values.size() / 2];
    s.max = values.back();
    return s;
}

// "min / median / max".
inline QString spreadText(const Spread &s, int decimals = 2)
{
    return QStringLiteral("%1 / %2 / %3")
        .arg(s.min, 0, 'f', decimals)
        .arg(s.median, 0, 'f', decimals)
        .arg(s.max, 0, 'f', decimals);
}

// The program's median over the reference's, "n/a" when the reference has none.
inline QString ratioText(const Spread &program, const Spread &reference)
{
    if (reference.median <= 0)
        return QStringLiteral("n/a");
    return QStringLiteral("%1x").arg(program.median / reference.median, 0, 'f', 2);
}

// One line per side of a figure measured over rounds:
// "  what: min / median / max unit (N rounds)".
inline void reportSpread(QTextStream &out, const QString &what, const std::vector<double> &values,
                         const QString &unit, int decimals = 2)
{
    out << QStringLiteral("  %1: %2 %3 (%4 rounds)\n")
               .arg(what, -32)
               .arg(spreadText(spread(values), decimals), unit)
               .arg(values.size());
    out.flush();
}

} // namespace BenchTools
