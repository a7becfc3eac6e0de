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

// What the throughput benchmarks share: CPU time, running the comparison
// tools (ffmpeg, curl) and one report line per run.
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

} // namespace BenchTools
