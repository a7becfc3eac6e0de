// Throughput of the XMeye media path: an H.264 recording wrapped as the
// recorder's media frames and cut into DVRIP media bodies is pushed through
// Xmeye::Playback::feed on one thread and drained with read on another, as
// the reader and the decoder do; beside it "ffmpeg -c copy" of the same raw
// stream. Reports megabytes per second and CPU seconds of each.
//
// xmeye_bench [--seconds S] [--bitrate KBITS]   (defaults: 600 s, 4000 kbit/s, 1080p)

#include "BenchTools.h"

#include "fakes/FakeXmeyeRecorder.h"
#include "protocols/XmeyePlayback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace BenchTools;

namespace {

constexpr int kDefaultSeconds = 600;
constexpr int kDefaultKbits = 4000;
constexpr int kBodyBytes = 32768; // a typical media body
constexpr int kReadBytes = 65536;
constexpr int kHeaderWaitMs = 15000;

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
    QByteArray media;
    int frames = 0;
    QString why;
    if (!FakeXmeyeRecorder::wrapElementary(raw, false, 25, &media, &frames, &why)) {
        out << why << "\n";
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds(RUSAGE_SELF);
    qint64 read = 0;
    {
        Xmeye::Playback playback;
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            for (int pos = 0; pos < media.size(); pos += kBodyBytes) {
                // The reader's bound, without its socket.
                while (playback.queued() > ByteRing::kDefaultLimit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                playback.feed(media.constData() + pos, qMin(kBodyBytes, media.size() - pos));
            }
            stop = true; // read drains what is queued, then ends on the flag
        });
        if (!playback.waitHeader(kHeaderWaitMs, nullptr)) {
            out << "no key frame\n";
            feeder.join();
            return 1;
        }
        std::vector<uint8_t> buffer(kReadBytes);
        for (int got; (got = playback.read(buffer.data(), kReadBytes, &stop)) > 0;)
            read += got;
        feeder.join();
    }
    report(out, QStringLiteral("Xmeye feed + read"), media.size(), timer.elapsed() / 1000.0,
           cpuSeconds(RUSAGE_SELF) - cpu);
    out << QStringLiteral("%1  (%2 frames, elementary stream out: %3 MB of %4 MB)\n")
               .arg(QString(), 24)
               .arg(frames)
               .arg(read / kMegabyte, 0, 'f', 1)
               .arg(QFileInfo(raw).size() / kMegabyte, 0, 'f', 1);

    timer.restart();
    const double children = cpuSeconds(RUSAGE_CHILDREN);
    run(QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", raw, "-c", "copy", "-f", "h264", "-y", "/dev/null"});
    report(out, QStringLiteral("ffmpeg -c copy -f h264"), QFileInfo(raw).size(),
           timer.elapsed() / 1000.0, cpuSeconds(RUSAGE_CHILDREN) - children);
    return 0;
}
