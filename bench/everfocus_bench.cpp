// Throughput of the EverFocus path and the fan-out of one live hub.
//
// 1. A 1080p H.264 clip (ffmpeg lavfi) is cut into access units and framed in
//    memory as a recorder sends them; the frames go through Demux and the
//    NUT sink on one thread while a second thread reads the NUT stream, side
//    by side with one copy of the same bytes in memory in the same chunks,
//    the bound for any parser of them. Rounds interleave the two; reports
//    MB/s and CPU seconds of each, their spread and ratios.
// 2. Sixteen channels at 25 fps from a fake recorder into one hub, one
//    source never read: frames delivered against frames sent, process CPU.
//
// everfocus_bench [--seconds S] [--rounds N] [--fanout-seconds F]
//                                           (defaults: 600 s, 5, 20 s)

#include "BenchTools.h"

#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/EverfocusDemux.h"
#include "protocols/EverfocusLive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

using namespace BenchTools;

namespace {

constexpr int kFps = 25;
constexpr int kChannels = 16;
constexpr int kChunkBytes = 65536; // what a socket read hands the demuxer
constexpr int kDefaultRounds = 5;

class BenchSink : public Everfocus::Sink {
public:
    bool start(const QString &, std::atomic<bool> *stopFlag, QString *) override
    {
        stop = stopFlag;
        return true;
    }
};

// NUT packets in bytes, counted by FFmpeg's demuxer.
int countPackets(const QByteArray &nut, const QString &dir)
{
    const QString path = dir + QStringLiteral("/count.nut");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    file.write(nut);
    file.close();
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return -1;
    AVPacket *packet = av_packet_alloc();
    int packets = 0;
    while (av_read_frame(format, packet) >= 0) {
        ++packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

// The clip framed as a recorder sends it, in memory.
bool frameClip(int seconds, const QString &dir, QTextStream &out, QByteArray *framed,
               int *frames)
{
    const QString path = dir + QStringLiteral("/clip.h264");
    out << "encoding " << seconds << " s of 1080p H.264..." << Qt::endl;
    QProcess encoder;
    encoder.start(QStringLiteral("ffmpeg"),
                  {"-v", "error", "-nostdin", "-f", "lavfi", "-i",
                   "testsrc2=size=1920x1080:rate=25", "-t", QString::number(seconds), "-c:v",
                   "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-f",
                   "h264", "-y", path});
    if (!encoder.waitForFinished(-1) || encoder.exitCode() != 0) {
        out << "clip failed: " << encoder.readAllStandardError() << Qt::endl;
        return false;
    }
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    AVPacket *packet = av_packet_alloc();
    *frames = 0;
    while (av_read_frame(format, packet) >= 0) {
        FakeEverfocusRecorder::FrameSpec spec;
        spec.key = packet->flags & AV_PKT_FLAG_KEY;
        spec.ms = 1700000000000 + qint64(*frames) * 1000 / kFps;
        spec.size = QSize(1920, 1080);
        *framed += FakeEverfocusRecorder::frame(
            spec, QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        ++*frames;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return true;
}

struct Run {
    double wall = 0;
    double cpu = 0;
    int delivered = 0;
    qint64 nutBytes = 0;
};

// The frames through Demux and the NUT sink on this thread, the NUT stream
// read on another.
Run parse(const QByteArray &framed)
{
    BenchSink sink;
    std::atomic<bool> stop{false};
    QString error;
    sink.start(QString(), &stop, &error);
    Run run;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    std::thread reader([&] {
        std::vector<uint8_t> chunk(kChunkBytes);
        int n = 0;
        while ((n = sink.read(chunk.data(), int(chunk.size()), &stop)) > 0)
            run.nutBytes += n;
    });
    Everfocus::Demux demux;
    for (int at = 0; at < framed.size(); at += kChunkBytes) {
        demux.feed(framed.constData() + at, qMin(kChunkBytes, framed.size() - at),
                   [&](const Everfocus::Frame &f) {
                       sink.push(f.data.constData(), f.data.size(), f.key, f.size, f.ms);
                       ++run.delivered;
                       return true;
                   });
    }
    sink.end();
    reader.join();
    run.wall = clock.nsecsElapsed() / 1e9;
    run.cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    return run;
}

void throughput(int seconds, int rounds, const QString &dir, QTextStream &out)
{
    QByteArray framed;
    int frames = 0;
    if (!frameClip(seconds, dir, out, &framed, &frames))
        return;
    const double megabytes = framed.size() / kMegabyte;
    out << QStringLiteral("%1 frames, %2 MB framed; rounds interleave the parser and the copy")
               .arg(frames)
               .arg(megabytes, 0, 'f', 1)
        << Qt::endl;
    TwoSides sides;
    for (int round = 0; round < rounds; ++round) {
        const Run parsed = parse(framed);
        const CopyFigures copied = copyInMemory(framed, kChunkBytes);
        out << QStringLiteral("  Demux → Sink → read: %1 frames, %2 MB NUT, %3 s = %4 MB/s, CPU "
                              "%5 s; copy: %6 s = %7 MB/s, CPU %8 s%9")
                   .arg(parsed.delivered)
                   .arg(parsed.nutBytes / kMegabyte, 0, 'f', 1)
                   .arg(parsed.wall, 0, 'f', 3)
                   .arg(megabytes / parsed.wall, 0, 'f', 0)
                   .arg(parsed.cpu, 0, 'f', 3)
                   .arg(copied.wall, 0, 'f', 3)
                   .arg(megabytes / copied.wall, 0, 'f', 0)
                   .arg(copied.cpu, 0, 'f', 3)
                   .arg(parsed.delivered == frames ? QString()
                                                   : QStringLiteral(" (frames lost)"))
            << Qt::endl;
        sides.add(megabytes, parsed.wall, parsed.cpu, copied.wall, copied.cpu);
    }
    out << "Framed input, over the rounds (min / median / max):" << Qt::endl;
    sides.report(out, QStringLiteral("parser"), QStringLiteral("copy"), 0, 3);
}

void fanOut(int seconds, const QString &dir, QTextStream &out)
{
    FakeEverfocusRecorder recorder;
    QString why;
    if (!recorder.prepareClip(&why) || !recorder.listen()) {
        out << "fake recorder failed: " << why << Qt::endl;
        return;
    }
    recorder.fps = kFps;
    struct Reader {
        std::unique_ptr<Everfocus::Live> live = std::make_unique<Everfocus::Live>();
        std::atomic<bool> stop{false};
        QByteArray nut;
        std::thread thread;
    };
    std::vector<std::unique_ptr<Reader>> readers;
    for (int channel = 1; channel <= kChannels; ++channel) {
        auto reader = std::make_unique<Reader>();
        QString error;
        reader->live->start(QStringLiteral("everfocus://127.0.0.1:%1/live/%2")
                                .arg(recorder.port())
                                .arg(channel),
                            &reader->stop, &error);
        readers.push_back(std::move(reader));
    }
    for (size_t i = 1; i < readers.size(); ++i) { // the first one stalls
        Reader *r = readers[i].get();
        r->thread = std::thread([r] {
            if (!r->live->waitHeader(15000, &r->stop))
                return;
            std::vector<uint8_t> chunk(65536);
            int n = 0;
            while ((n = r->live->read(chunk.data(), int(chunk.size()), &r->stop)) > 0)
                r->nut.append(reinterpret_cast<const char *>(chunk.data()), n);
        });
    }
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    waitMs(seconds * 1000);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double wall = clock.nsecsElapsed() / 1e9;
    for (auto &r : readers)
        r->stop = true;
    int delivered = 0;
    for (size_t i = 1; i < readers.size(); ++i) {
        readers[i]->thread.join();
        delivered += countPackets(readers[i]->nut, dir);
    }
    const int sent = int(wall * kFps) * (kChannels - 1);
    out << QStringLiteral("fan-out: %1 channels × %2 fps for %3 s, one source stalled: %4 frames "
                          "delivered to the %5 readers of about %6 sent; process CPU %7 s "
                          "(%8 % of a core, fake recorder and readers included)")
               .arg(kChannels)
               .arg(kFps)
               .arg(wall, 0, 'f', 1)
               .arg(delivered)
               .arg(kChannels - 1)
               .arg(sent)
               .arg(cpu, 0, 'f', 2)
               .arg(100 * cpu / wall, 0, 'f', 0)
        << Qt::endl;
    readers.clear();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_FATAL); // NUT streams without trailer: no index, no fault
    int seconds = 600;
    int fanSeconds = 20;
    int rounds = kDefaultRounds;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--fanout-seconds"))
            fanSeconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = qMax(1, args[i + 1].toInt());
    }
    QTextStream out(stdout);
    QTemporaryDir dir;
    throughput(seconds, rounds, dir.path(), out);
    fanOut(fanSeconds, dir.path(), out);
    return 0;
}
