// Throughput of HiChip memory-card playback: an H.264 recording in the
// camera's HX format is served over loopback by a plain HTTP server and
// played through HiChip::Playback (download, HX parsing, NUT re-muxing),
// beside "ffmpeg -c copy" to NUT and "curl" on the same data. Reports the
// megabytes per second of each and the CPU seconds they spent.
//
// hichip_bench [--seconds S] [--bitrate KBITS]   (defaults: 600 s, 4000 kbit/s, 1080p)

#include "BenchTools.h"

#include "fakes/HxRecording.h"
#include "protocols/HiChip.h"
#include "protocols/HiChipPlayback.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>
#include <vector>

using namespace BenchTools;

namespace {

constexpr int kDefaultSeconds = 600;
constexpr int kDefaultKbits = 4000;
constexpr int kReadBytes = 65536;
constexpr int kHeaderWaitMs = 15000;
constexpr int kServerStartMs = 10000;
const QDate kDay(2024, 3, 15);

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = app.arguments();
    int seconds = kDefaultSeconds;
    int kbits = kDefaultKbits;
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--bitrate"))
            kbits = args[i + 1].toInt();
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
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuSeconds(RUSAGE_SELF);
    qint64 nutBytes = 0;
    {
        HiChip::Playback playback;
        std::atomic<bool> stop{false};
        QString error;
        if (!playback.start(url, &stop, &error) || !playback.waitHeader(kHeaderWaitMs, &stop)) {
            out << "playback failed: " << error << "\n";
            return 1;
        }
        std::vector<uint8_t> buffer(kReadBytes);
        for (int got; (got = playback.read(buffer.data(), kReadBytes, &stop)) > 0;)
            nutBytes += got;
    }
    report(out, QStringLiteral("HiChip::Playback"), hx.size(), timer.elapsed() / 1000.0,
           cpuSeconds(RUSAGE_SELF) - cpu);
    out << QStringLiteral("%1  (NUT out: %2 MB)\n")
               .arg(QString(), 24)
               .arg(nutBytes / kMegabyte, 0, 'f', 1);

    timer.restart();
    cpu = cpuSeconds(RUSAGE_CHILDREN);
    run(QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", raw, "-c", "copy", "-f", "nut", "-y", "/dev/null"});
    report(out, QStringLiteral("ffmpeg -c copy -f nut"), QFileInfo(raw).size(),
           timer.elapsed() / 1000.0, cpuSeconds(RUSAGE_CHILDREN) - cpu);

    timer.restart();
    cpu = cpuSeconds(RUSAGE_CHILDREN);
    run(QStringLiteral("curl"),
        {"-s", QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(port).arg(folder, name), "-o",
         "/dev/null"});
    report(out, QStringLiteral("curl"), hx.size(), timer.elapsed() / 1000.0,
           cpuSeconds(RUSAGE_CHILDREN) - cpu);
    out << "(CPU of the loopback server not counted)\n";
    server.terminate();
    server.waitForFinished();
    return 0;
}
