#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>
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

// CPU time of the calling thread in milliseconds: what one piece of work on
// it cost, however long a busy machine made it wait.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// User plus system seconds a running process has spent so far, from
// /proc/PID/stat; -1 when it cannot be read. For a tool that serves this
// process, whose CPU RUSAGE_CHILDREN would mix with its other children's.
inline double processCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name, in parentheses, may hold spaces: fields count from
    // after its closing one; utime and stime are the 14th and 15th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    constexpr int kUtime = 11;
    constexpr int kStime = 12;
    if (fields.size() <= kStime)
        return -1;
    return double(fields[kUtime].toLongLong() + fields[kStime].toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

// What copying the bytes once in memory costs, chunk by chunk into a ring
// larger than the caches: the bound for anything that reads them. Wall
// seconds and the calling thread's CPU seconds, the ring's first filling
// left out.
struct CopyFigures {
    double wall = 0;
    double cpu = 0;
};

inline CopyFigures copyInMemory(const QByteArray &data, int chunk)
{
    constexpr size_t kRingBytes = 256u << 20;
    std::vector<char> ring(std::min(kRingBytes, size_t(data.size())) + size_t(chunk));
    volatile char seen = 0; // keeps the copies from being left out
    const double cpuStart = threadCpuMs();
    QElapsedTimer clock;
    clock.start();
    size_t at = 0;
    for (qint64 pos = 0; pos < data.size(); pos += chunk) {
        const size_t n = size_t(std::min<qint64>(chunk, data.size() - pos));
        if (at + n > ring.size())
            at = 0;
        std::memcpy(ring.data() + at, data.constData() + pos, n);
        seen = ring[at + n - 1];
        at += n;
    }
    CopyFigures f;
    f.wall = clock.nsecsElapsed() / 1e9;
    f.cpu = (threadCpuMs() - cpuStart) / 1e3;
    (void)seen;
    return f;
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

// Runs the event loop for ms, sleeping while no event is due: a loop of
// processEvents calls would spin and take a core from what is measured.
inline void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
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

// A figure of two sides over the rounds: each side's spread, then the
// ratio of the medians, first side over second.
inline void reportSides(QTextStream &out, const QString &figure, const QString &first,
                        const std::vector<double> &firstValues, const QString &second,
                        const std::vector<double> &secondValues, const QString &unit,
                        int decimals = 2)
{
    reportSpread(out, QStringLiteral("%1, %2").arg(first, figure), firstValues, unit, decimals);
    reportSpread(out, QStringLiteral("%1, %2").arg(second, figure), secondValues, unit, decimals);
    out << QStringLiteral("  %1/%2 %3: %4\n")
               .arg(first, second, figure,
                    ratioText(spread(firstValues), spread(secondValues)));
    out.flush();
}

// Throughput and CPU of two sides measured in the same rounds, reported
// side by side.
struct TwoSides {
    std::vector<double> firstRate, secondRate, firstCpu, secondCpu;

    void add(double megabytes, double firstWall, double firstCpuSeconds, double secondWall,
             double secondCpuSeconds)
    {
        firstRate.push_back(megabytes / firstWall);
        secondRate.push_back(megabytes / secondWall);
        firstCpu.push_back(firstCpuSeconds);
        secondCpu.push_back(secondCpuSeconds);
    }

    void report(QTextStream &out, const QString &first, const QString &second, int rateDecimals,
                int cpuDecimals) const
    {
        reportSides(out, QStringLiteral("MB/s"), first, firstRate, second, secondRate,
                    QStringLiteral("MB/s"), rateDecimals);
        reportSides(out, QStringLiteral("CPU"), first, firstCpu, second, secondCpu,
                    QStringLiteral("s"), cpuDecimals);
    }
};

} // namespace BenchTools
