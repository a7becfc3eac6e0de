// Throughput of the EverFocus path and the fan-out of one live hub.
//
// 1. A 1080p H.264 clip (ffmpeg lavfi) is cut into access units and framed in
//    memory as a recorder sends them; the frames go through Demux and the
//    NUT sink on one thread while a second thread reads the NUT stream, side
//    by side with "ffmpeg -i clip.h264 -c copy -f nut -y /dev/null". Reports
//    MB/s, frames/s and CPU seconds of each.
// 2. Sixteen channels at 25 fps from a fake recorder into one hub, one
//    source never read: frames delivered against frames sent, process CPU.
//
// everfocus_bench [--seconds S] [--fanout-seconds F]   (defaults: 600 s, 20 s)

#include "BenchTools.h"

#include "fakes/FakeEverfocusRecorder.h"
#include "protocols/EverfocusDemux.h"
#include "protocols/EverfocusLive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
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

void throughput(int seconds, const QString &dir, QTextStream &out)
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
        return;
    }
    QByteArray framed;
    int frames = 0;
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return;
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        FakeEverfocusRecorder::FrameSpec spec;
        spec.key = packet->flags & AV_PKT_FLAG_KEY;
        spec.ms = 1700000000000 + qint64(frames) * 1000 / kFps;
        spec.size = QSize(1920, 1080);
        framed += FakeEverfocusRecorder::frame(
            spec, QByteArray(reinterpret_cast<const char *>(packet->data), packet->size));
        ++frames;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);

    BenchSink sink;
    std::atomic<bool> stop{false};
    QString error;
    sink.start(QString(), &stop, &error);
    qint64 nutBytes = 0;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    std::thread reader([&] {
        std::vector<uint8_t> chunk(65536);
        int n = 0;
        while ((n = sink.read(chunk.data(), int(chunk.size()), &stop)) > 0)
            nutBytes += n;
    });
    Everfocus::Demux demux;
    int delivered = 0;
    constexpr int kRead = 65536;
    for (int at = 0; at < framed.size(); at += kRead) {
        demux.feed(framed.constData() + at, qMin(kRead, framed.size() - at),
                   [&](const Everfocus::Frame &f) {
                       sink.push(f.data.constData(), f.data.size(), f.key, f.size, f.ms);
                       ++delivered;
                       return true;
                   });
    }
    sink.end();
    reader.join();
    const double wall = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    out << QStringLiteral("Demux → Sink → read: %1 frames, %2 MB in, %3 MB NUT, %4 s: %5 MB/s, %6 "
                          "frames/s, CPU %7 s")
               .arg(delivered)
               .arg(framed.size() / kMegabyte, 0, 'f', 1)
               .arg(nutBytes / kMegabyte, 0, 'f', 1)
               .arg(wall, 0, 'f', 2)
               .arg(framed.size() / kMegabyte / wall, 0, 'f', 0)
               .arg(delivered / wall, 0, 'f', 0)
               .arg(cpu, 0, 'f', 2)
        << Qt::endl;

    const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess ffmpeg;
    clock.restart();
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-i", path, "-c", "copy",
                                            "-f", "nut", "-y", "/dev/null"});
    ffmpeg.waitForFinished(-1);
    const double toolWall = clock.nsecsElapsed() / 1e9;
    const double toolCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
    const double rawMb = QFileInfo(path).size() / kMegabyte;
    out << QStringLiteral("ffmpeg -c copy -f nut: %1 MB in %2 s: %3 MB/s, %4 frames/s, CPU %5 s")
               .arg(rawMb, 0, 'f', 1)
               .arg(toolWall, 0, 'f', 2)
               .arg(rawMb / toolWall, 0, 'f', 0)
               .arg(frames / toolWall, 0, 'f', 0)
               .arg(toolCpu, 0, 'f', 2)
        << Qt::endl;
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
    while (clock.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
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
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--fanout-seconds"))
            fanSeconds = args[i + 1].toInt();
    }
    QTextStream out(stdout);
    QTemporaryDir dir;
    throughput(seconds, dir.path(), out);
    fanOut(fanSeconds, dir.path(), out);
    return 0;
}
