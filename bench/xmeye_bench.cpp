// Throughput of the XMeye media path: an H.264 recording wrapped as the
// recorder's media frames and cut into DVRIP media bodies is pushed through
// Xmeye::Playback::feed on one thread and drained with read on another, as
// the reader and the decoder do; beside it one copy of the same bytes in
// memory in the same bodies, the bound for any parser of them. Rounds
// interleave the two; reports megabytes per second and CPU seconds of each,
// their spread and ratios.
//
// xmeye_bench [--seconds S] [--bitrate KBITS] [--rounds N]
//                                   (defaults: 600 s, 4000 kbit/s, 5; 1080p)

#include "BenchTools.h"

#include "fakes/FakeXmeyeRecorder.h"
#include "protocols/XmeyePlayback.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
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
constexpr int kDefaultRounds = 5;

struct Run {
    double wall = 0;
    double cpu = 0;
    qint64 read = 0; // elementary stream out
    bool ok = false;
};

Run parse(const QByteArray &media)
{
    Run run;
    QElapsedTimer timer;
    timer.start();
    const double cpu = cpuSeconds(RUSAGE_SELF);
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
    run.ok = playback.waitHeader(kHeaderWaitMs, nullptr);
    if (run.ok) {
        std::vector<uint8_t> buffer(kReadBytes);
        for (int got; (got = playback.read(buffer.data(), kReadBytes, &stop)) > 0;)
            run.read += got;
    }
    feeder.join();
    run.wall = timer.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
    return run;
}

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
    QByteArray media;
    int frames = 0;
    QString why;
    if (!FakeXmeyeRecorder::wrapElementary(raw, false, 25, &media, &frames, &why)) {
        out << why << "\n";
        return 1;
    }

    const double megabytes = media.size() / kMegabyte;
    out << QStringLiteral("%1 frames, %2 MB of media bodies from %3 MB of H.264; rounds "
                          "interleave the parser and the copy\n")
               .arg(frames)
               .arg(megabytes, 0, 'f', 1)
               .arg(QFileInfo(raw).size() / kMegabyte, 0, 'f', 1);
    TwoSides sides;
    for (int round = 0; round < rounds; ++round) {
        const Run parsed = parse(media);
        if (!parsed.ok) {
            out << "no key frame\n";
            return 1;
        }
        const CopyFigures copied = copyInMemory(media, kBodyBytes);
        out << QStringLiteral("  feed + read: %1 s = %2 MB/s, CPU %3 s, %4 MB out; copy: %5 s = "
                              "%6 MB/s, CPU %7 s\n")
                   .arg(parsed.wall, 0, 'f', 3)
                   .arg(megabytes / parsed.wall, 0, 'f', 0)
                   .arg(parsed.cpu, 0, 'f', 3)
                   .arg(parsed.read / kMegabyte, 0, 'f', 1)
                   .arg(copied.wall, 0, 'f', 3)
                   .arg(megabytes / copied.wall, 0, 'f', 0)
                   .arg(copied.cpu, 0, 'f', 3);
        out.flush();
        sides.add(megabytes, parsed.wall, parsed.cpu, copied.wall, copied.cpu);
    }
    out << "Media bodies, over the rounds (min / median / max):\n";
    sides.report(out, QStringLiteral("parser"), QStringLiteral("copy"), 0, 3);
    return 0;
}
