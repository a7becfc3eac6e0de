// Export throughput: a 5-minute 1080p25 H.264+AAC Matroska recording served
// over loopback HTTP, exported by ExportJob and by the ffmpeg tool with the
// same settings, one at a time and two at once. Wall time, CPU seconds, size.
//
//     export_bench [seconds]    (default 300)

#include "archive/ExportJob.h"
#include "bench/BenchTools.h"
#include "bench/FreePort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

namespace {

constexpr int kServerWaitMs = 10000;

struct Run {
    double wall = 0;
    double cpu = 0;
    qint64 bytes = 0;
    bool ok = true;
};

bool waitForPort(quint16 port)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kServerWaitMs) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
    }
    return false;
}

// Our jobs, all at once, each into its own file.
Run runJobs(const QString &url, const QStringList &outs, int quality, double seconds)
{
    Run run;
    const double cpuBefore = BenchTools::cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<ExportJob>> jobs;
    int left = outs.size();
    QEventLoop loop;
    for (const QString &out : outs) {
        ExportRequest request;
        request.url = url;
        request.durationSec = seconds;
        request.outPath = out;
        request.quality = quality;
        jobs.push_back(std::make_unique<ExportJob>(request));
        QObject::connect(jobs.back().get(), &ExportJob::finished, &loop,
                         [&](bool ok, const QString &message) {
                             if (!ok) {
                                 QTextStream(stderr) << message << '\n';
                                 run.ok = false;
                             }
                             if (--left == 0)
                                 loop.quit();
                         });
    }
    for (auto &job : jobs)
        job->start();
    loop.exec();
    run.wall = timer.elapsed() / 1000.0;
    run.cpu = BenchTools::cpuSeconds(RUSAGE_SELF) - cpuBefore;
    for (const QString &out : outs)
        run.bytes += QFileInfo(out).size();
    return run;
}

// The ffmpeg tool, one process per output, all at once.
Run runTools(const QString &url, const QStringList &outs, const QStringList &codecArgs)
{
    Run run;
    const double cpuBefore = BenchTools::cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<QProcess>> tools;
    for (const QString &out : outs) {
        tools.push_back(std::make_unique<QProcess>());
        tools.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tools.back()->start(QStringLiteral("ffmpeg"),
                            QStringList{"-v", "error", "-nostdin", "-y", "-i", url} + codecArgs +
                                QStringList{"-movflags", "+faststart", out});
    }
    for (auto &tool : tools) {
        tool->waitForFinished(BenchTools::kToolTimeoutMs);
        run.ok = run.ok && tool->exitCode() == 0;
    }
    run.wall = timer.elapsed() / 1000.0;
    run.cpu = BenchTools::cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    for (const QString &out : outs)
        run.bytes += QFileInfo(out).size();
    return run;
}

QStringList x264Args(int height, int bitRate, const QString &audioRate)
{
    const QString rate = QString::number(bitRate);
    return {"-c:v",     "libx264",
            "-preset",  "veryfast",
            "-bf",      "0",
            "-b:v",     rate,
            "-maxrate", QString::number(bitRate * 3 / 2),
            "-bufsize", QString::number(bitRate * 2),
            "-g",       "50",
            "-vf",      QStringLiteral("scale=-2:%1").arg(height),
            "-c:a",     "aac",
            "-b:a",     audioRate};
}

void row(QTextStream &out, const QString &what, const Run &ours, const Run &tool)
{
    out << QStringLiteral("| %1 | %2 s | %3 s | %4 MB | %5 s | %6 s | %7 MB |%8\n")
               .arg(what)
               .arg(ours.wall, 0, 'f', 1)
               .arg(ours.cpu, 0, 'f', 1)
               .arg(ours.bytes / 1e6, 0, 'f', 1)
               .arg(tool.wall, 0, 'f', 1)
               .arg(tool.cpu, 0, 'f', 1)
               .arg(tool.bytes / 1e6, 0, 'f', 1)
               .arg(ours.ok && tool.ok ? QString() : QStringLiteral(" FAILED"));
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 300;
    QTextStream out(stdout);
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("rec.mkv"));
    out << "making the recording (" << seconds << " s of 1080p25 H.264+AAC)…\n";
    out.flush();
    if (!BenchTools::run(QStringLiteral("ffmpeg"),
                         {"-v",       "error",
                          "-nostdin", "-y",
                          "-f",       "lavfi",
                          "-i",       "testsrc2=size=1920x1080:rate=25",
                          "-f",       "lavfi",
                          "-i",       "sine=frequency=440:sample_rate=48000",
                          "-t",       QString::number(seconds),
                          "-c:v",     "libx264",
                          "-preset",  "veryfast",
                          "-b:v",     "4M",
                          "-g",       "50",
                          "-c:a",     "aac",
                          source})) {
        out << "ffmpeg could not make the recording\n";
        return 1;
    }
    const quint16 port = freePort();
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {"-m", "http.server", "--bind", "127.0.0.1", QString::number(port), "--directory",
                  dir.path()});
    if (!waitForPort(port)) {
        out << "the HTTP server did not start\n";
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/rec.mkv").arg(port);
    const auto outs = [&](const QString &stem, int count, const QString &tool) {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << dir.filePath(QStringLiteral("%1-%2-%3.mp4").arg(stem, tool).arg(i));
        return list;
    };
    out << "| run | ours wall | ours CPU | ours size | ffmpeg wall | ffmpeg CPU | ffmpeg size "
           "|\n|---|---|---|---|---|---|---|\n";
    const QStringList copyArgs{"-c", "copy"};
    row(out, QStringLiteral("copy into MP4"), runJobs(url, outs("copy", 1, "job"), 0, seconds),
        runTools(url, outs("copy", 1, "ffmpeg"), copyArgs));
    row(out, QStringLiteral("quality 1 (1080p, 3 Mbit/s)"),
        runJobs(url, outs("q1", 1, "job"), 1, seconds),
        runTools(url, outs("q1", 1, "ffmpeg"), x264Args(1080, 3000000, QStringLiteral("64k"))));
    row(out, QStringLiteral("quality 3 (480p, 350 kbit/s)"),
        runJobs(url, outs("q3", 1, "job"), 3, seconds),
        runTools(url, outs("q3", 1, "ffmpeg"), x264Args(480, 350000, QStringLiteral("32k"))));
    row(out, QStringLiteral("two copies at once"),
        runJobs(url, outs("copy2", 2, "job"), 0, seconds),
        runTools(url, outs("copy2", 2, "ffmpeg"), copyArgs));
    row(out, QStringLiteral("two at quality 3 at once"),
        runJobs(url, outs("q32", 2, "job"), 3, seconds),
        runTools(url, outs("q32", 2, "ffmpeg"), x264Args(480, 350000, QStringLiteral("32k"))));
    server.kill();
    server.waitForFinished();
    return 0;
}
