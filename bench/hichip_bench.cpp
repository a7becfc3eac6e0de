// Throughput of HiChip memory-card playback: an H.264 recording in the
// camera's HX format is served over loopback by a plain HTTP server and
// played through HiChip::Playback (download, HX parsing, NUT re-muxing),
// beside "curl" downloading the same file from the same server: the bound
// of the download alone. Rounds interleave the two; reports the megabytes
// per second of each and the CPU seconds they spent, their spread and
// ratios. The server's CPU is in neither.
//
// hichip_bench [--seconds S] [--bitrate KBITS] [--rounds N]
//                                   (defaults: 600 s, 4000 kbit/s, 5; 1080p)

#include "BenchTools.h"
#include "FreePort.h"

#include "fakes/HxRecording.h"
#include "protocols/HiChip.h"
#include "protocols/HiChipPlayback.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <sys/resource.h>
#include <vector>

using namespace BenchTools;

namespace {

constexpr int kDefaultSeconds = 600;
constexpr int kDefaultKbits = 4000;
constexpr int kReadBytes = 65536;
constexpr int kHeaderWaitMs = 15000;
constexpr int kServerStartMs = 10000;
constexpr int kDefaultRounds = 5;
const QDate kDay(2024, 3, 15);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    int seconds = kDefaultSeconds;
    int kbits = kDefaultKbits;
    int rounds = kDefaultRounds;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--bitrate"))
            kbits = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = qMax(1, args[i + 1].toInt());
    }

    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("same.h264"));
    out << "encoding " << seconds << " s of 1080p H.264 at " << kbits << " kbit/s...\n";
    out.flush();
    const QString rate = QStringLiteral("%1k").arg(kbits);
    QString log;
    if (!run(QStringLiteral("ffmpeg"), {"-v",       "error",
                                        "-nostdin", "-y",
                                        "-f",       "lavfi",
                                        "-i",       "testsrc2=size=1920x1080:rate=25",
                                        "-t",       QString::number(seconds),
                                        "-pix_fmt", "yuv420p",
                                        "-c:v",     "libx264",
                                        "-preset",  "ultrafast",
                                        "-b:v",     rate,
                                        "-maxrate", rate,
                                        "-bufsize", rate,
                                        "-g",       "50",
                                        "-f",       "h264",
                                        raw},
             &log)) {
        out << "ffmpeg failed: " << log << "\n";
        return 1;
    }
    QString why;
    const QVector<QByteArray> frames = HxRecording::accessUnits(raw, QStringLiteral("h264"), &why);
    HxRecording::Knobs knobs;
    knobs.audio = false;
    const QByteArray hx = HxRecording::build(frames, QByteArray(), knobs);
    const QTime end = QTime(10, 0).addSecs(seconds);
    const QString folder = QStringLiteral("sd/20240315/record000");
    const QString name = QStringLiteral("P240315_100000_%1.264").arg(end.toString("HHmmss"));
    QDir(dir.path()).mkpath(folder);
    QFile file(dir.filePath(folder + "/" + name));
    if (!file.open(QIODevice::WriteOnly) || file.write(hx) != hx.size())
        return 1;
    file.close();

    const int port = freePort();
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir.path(),
                  QString::number(port)});
    QElapsedTimer waited;
    waited.start();
    QTcpSocket probe;
    do {
        QThread::msleep(100);
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    } while (!probe.waitForConnected(100) && waited.elapsed() < kServerStartMs);
    probe.abort();

    DeviceInfo device;
    device.host = QStringLiteral("127.0.0.1");
    device.port = port;
    const QString url = HiChip::archiveUrl(device, 1, QDateTime(kDay, QTime(10, 0)),
                                           QDateTime(kDay, QTime(10, 0)).addSecs(seconds + 60));
    const QString fileUrl = QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(port).arg(folder, name);
    const double megabytes = hx.size() / kMegabyte;
    out << QStringLiteral("%1 MB of HX; rounds interleave the playback and curl\n")
               .arg(megabytes, 0, 'f', 1);
    TwoSides sides;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        double cpu = cpuSeconds(RUSAGE_SELF);
        qint64 nutBytes = 0;
        {
            HiChip::Playback playback;
            std::atomic<bool> stop{false};
            QString error;
            if (!playback.start(url, &stop, &error) ||
                !playback.waitHeader(kHeaderWaitMs, &stop)) {
                out << "playback failed: " << error << "\n";
                return 1;
            }
            std::vector<uint8_t> buffer(kReadBytes);
            for (int got; (got = playback.read(buffer.data(), kReadBytes, &stop)) > 0;)
                nutBytes += got;
        }
        const double playbackWall = timer.nsecsElapsed() / 1e9;
        const double playbackCpu = cpuSeconds(RUSAGE_SELF) - cpu;

        timer.restart();
        cpu = cpuSeconds(RUSAGE_CHILDREN);
        const bool fetched = run(QStringLiteral("curl"), {"-s", fileUrl, "-o", "/dev/null"});
        const double curlWall = timer.nsecsElapsed() / 1e9;
        const double curlCpu = cpuSeconds(RUSAGE_CHILDREN) - cpu;
        sides.add(megabytes, playbackWall, playbackCpu, curlWall, curlCpu);
        out << QStringLiteral("  HiChip::Playback: %1 s = %2 MB/s, CPU %3 s, NUT out %4 MB; "
                              "curl: %5 s = %6 MB/s, CPU %7 s%8\n")
                   .arg(playbackWall, 0, 'f', 2)
                   .arg(sides.firstRate.back(), 0, 'f', 1)
                   .arg(playbackCpu, 0, 'f', 2)
                   .arg(nutBytes / kMegabyte, 0, 'f', 1)
                   .arg(curlWall, 0, 'f', 2)
                   .arg(sides.secondRate.back(), 0, 'f', 1)
                   .arg(curlCpu, 0, 'f', 2)
                   .arg(fetched ? QString() : QStringLiteral(" (curl failed)"));
        out.flush();
    }
    out << "Over the rounds (min / median / max; the loopback server's CPU in neither):\n";
    sides.report(out, QStringLiteral("playback"), QStringLiteral("curl"), 1, 2);
    server.terminate();
    server.waitForFinished();
    return 0;
}
