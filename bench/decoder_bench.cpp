// Decoding cost of live streams against FFmpeg's own tool: N stream decoders
// per source in a process of their own, each counted as a viewer, against N
// single-threaded "ffmpeg -threads 1 ... -f null -" processes on the same
// addresses, in interleaved rounds. After a warm-up, each side is measured
// for the same time: the CPU seconds per decoded frame, the frames per
// second per stream, and the anonymous resident memory (RssAnon) each
// stream adds (the program: its process's growth from before the decoders
// were made, per stream; ffmpeg: per process, all of it). Then, per source
// and count, the spread over the rounds and the ratio program/ffmpeg.
//
// Without addresses it makes 1920x1080 25 fps clips, H.264 and H.265 (x265
// writes wavefront rows, which FFmpeg's slice threads decode in parallel),
// serves them from the RTSP test peer (GStreamer; each client gets the clip
// from its start, in real time) and also times one frame's decoding of each
// clip in this process, threaded as the program would for 1 and for many
// streams, single-threaded and with FFmpeg's automatic slice threads: the
// delay the decoder adds to every picture.
//
// decoder_bench [--rounds N] [--seconds S] [--warmup S] [--counts 1,16] [--udp] [--no-hw]
//               [--sub] [URL...]
// Pin it (taskset) to the cores it may use; the peer and ffmpeg inherit that.

#include "BenchTools.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "fakes/RtspTestServer.h"
#include "video/DecoderThreads.h"
#include "video/StreamDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <vector>

using BenchTools::cpuSeconds;
using BenchTools::kMegabyte;
using BenchTools::spread;

namespace {

constexpr int kDefaultRounds = 3;
constexpr int kDefaultSeconds = 20;
constexpr int kDefaultWarmupSeconds = 5;
constexpr int kClipSpareSeconds = 15;
constexpr int kPollMs = 100;
constexpr int kChildSlackMs = 60000;
constexpr int kStopMs = 5000;
constexpr int kPeerLifetimeSeconds = 24 * 3600;
constexpr int kClipRate = 25;
constexpr double kKilobyte = 1024.0;
const char kChildFlag[] = "--program-side";
const char kResultMark[] = "result";

struct Settings {
    int rounds = kDefaultRounds;
    int seconds = kDefaultSeconds;
    int warmup = kDefaultWarmupSeconds;
    QList<int> counts{1, 16};
    bool tcp = true;
    bool hw = true;
    bool sub = false;
    QStringList urls;
};

// A stream to decode and the name it is reported under.
struct Source {
    QString name;
    QString url;
    QString clip; // the file it plays, when the bench made it
};

// What one side measured in one run.
struct Run {
    bool ok = false;
    double cpu = 0;         // seconds over the measured time
    double frames = 0;      // decoded over the measured time, all streams
    double seconds = 0;     // the measured time
    double rssPerStream = 0; // MiB
    int streams = 0;
    double cpuPerFrameMs() const { return frames > 0 ? 1000.0 * cpu / frames : 0; }
    double fpsPerStream() const { return streams && seconds > 0 ? frames / seconds / streams : 0; }
};

bool parse(const QStringList &args, Settings *settings)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (arg == QLatin1String("--rounds") && hasValue) {
            settings->rounds = args[++i].toInt(&ok);
        } else if (arg == QLatin1String("--seconds") && hasValue) {
            settings->seconds = args[++i].toInt(&ok);
        } else if (arg == QLatin1String("--warmup") && hasValue) {
            settings->warmup = args[++i].toInt(&ok);
        } else if (arg == QLatin1String("--counts") && hasValue) {
            settings->counts.clear();
            for (const QString &count : args[++i].split(QLatin1Char(',')))
                settings->counts << count.toInt(&ok);
        } else if (arg == QLatin1String("--udp")) {
            settings->tcp = false;
        } else if (arg == QLatin1String("--no-hw")) {
            settings->hw = false;
        } else if (arg == QLatin1String("--sub")) {
            settings->sub = true;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return false;
        } else {
            settings->urls << arg;
        }
        if (!ok)
            return false;
    }
    for (const int count : settings->counts) {
        if (count < 1)
            return false;
    }
    return settings->rounds > 0 && settings->seconds > 0 && settings->warmup >= 0 &&
           !settings->counts.isEmpty();
}

// Anonymous resident memory of a process in MiB, from /proc/PID/status; -1
// when it cannot be read.
double rssAnon(const QString &pid)
{
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toDouble() / kKilobyte;
    }
    return -1;
}

// The program's side, in a process of its own so that its memory starts
// clean: prints "result CPU FRAMES SECONDS RSS_PER_STREAM".
int programSide(const QStringList &args)
{
    if (args.size() < 9)
        return 2;
    const QString url = args[2];
    const int count = args[3].toInt();
    const int warmup = args[4].toInt();
    const int seconds = args[5].toInt();
    StreamLog::init(false);
    const double rssBefore = rssAnon(QStringLiteral("self"));
    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    for (int i = 0; i < count; ++i) {
        StreamDecoder::Options options;
        options.url = url;
        options.tcp = args[6] == QLatin1String("tcp");
        options.hw = args[7] == QLatin1String("hw");
        options.sub = args[8] == QLatin1String("sub");
        decoders.push_back(std::make_unique<StreamDecoder>(options));
        decoders.back()->viewers = 1;
    }
    QThread::sleep(static_cast<unsigned long>(warmup));
    quint64 framesBefore = 0;
    for (const auto &decoder : decoders)
        framesBefore += decoder->frameSeq;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000)
        QThread::msleep(kPollMs);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double elapsed = timer.nsecsElapsed() / 1e9;
    quint64 frames = 0;
    for (const auto &decoder : decoders)
        frames += decoder->frameSeq;
    const double rss = (rssAnon(QStringLiteral("self")) - rssBefore) / count;
    QTextStream(stdout) << kResultMark << ' ' << cpu << ' ' << double(frames - framesBefore)
                        << ' ' << elapsed << ' ' << rss << '\n';
    for (const auto &decoder : decoders)
        decoder->stopFlag = true;
    decoders.clear();
    return 0;
}

Run runProgram(const Source &source, int count, const Settings &settings)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildFlag), source.url, QString::number(count),
                 QString::number(settings.warmup), QString::number(settings.seconds),
                 settings.tcp ? QStringLiteral("tcp") : QStringLiteral("udp"),
                 settings.hw ? QStringLiteral("hw") : QStringLiteral("cpu"),
                 settings.sub ? QStringLiteral("sub") : QStringLiteral("main")});
    Run run;
    run.streams = count;
    if (!child.waitForFinished((settings.warmup + settings.seconds) * 1000 + kChildSlackMs))
        return run;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 5 && fields[0] == kResultMark) {
            run.cpu = fields[1].toDouble();
            run.frames = fields[2].toDouble();
            run.seconds = fields[3].toDouble();
            run.rssPerStream = fields[4].toDouble();
            run.ok = true;
        }
    }
    return run;
}

// One ffmpeg process and what its progress reports said last.
struct Tool {
    std::unique_ptr<QProcess> process;
    QByteArray pending;
    qint64 frame = 0;
    // At the start of the measured time.
    qint64 startFrame = 0;
    double startCpu = 0;
};

void readProgress(Tool &tool)
{
    tool.pending += tool.process->readAllStandardOutput();
    int end = 0;
    while ((end = tool.pending.indexOf('\n')) >= 0) {
        const QByteArray line = tool.pending.left(end).trimmed();
        tool.pending.remove(0, end + 1);
        if (line.startsWith("frame="))
            tool.frame = line.mid(6).toLongLong();
    }
}

Run runFfmpeg(const Source &source, int count, const Settings &settings)
{
    std::vector<Tool> tools(static_cast<size_t>(count));
    for (Tool &tool : tools) {
        tool.process = std::make_unique<QProcess>();
        tool.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Tool *t = &tool;
        QObject::connect(tool.process.get(), &QProcess::readyReadStandardOutput,
                         [t] { readProgress(*t); });
        tool.process->start(
            QStringLiteral("ffmpeg"),
            {"-nostdin", "-v", "error", "-rtsp_transport", settings.tcp ? "tcp" : "udp",
             "-threads", "1", "-i", source.url, "-map", "0:v:0", "-f", "null", "-progress",
             "pipe:1", "-stats_period", "0.1", "-"});
    }
    BenchTools::waitMs(settings.warmup * 1000);
    for (Tool &tool : tools) {
        tool.startFrame = tool.frame;
        tool.startCpu = BenchTools::processCpuSeconds(tool.process->processId());
    }
    QElapsedTimer timer;
    timer.start();
    BenchTools::waitMs(settings.seconds * 1000);
    Run run;
    run.streams = count;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.ok = true;
    double rss = 0;
    for (Tool &tool : tools) {
        const double cpu = BenchTools::processCpuSeconds(tool.process->processId());
        const double memory = rssAnon(QString::number(tool.process->processId()));
        run.ok = run.ok && cpu >= 0 && memory >= 0 && tool.frame > tool.startFrame;
        run.cpu += cpu - tool.startCpu;
        run.frames += double(tool.frame - tool.startFrame);
        rss += memory;
    }
    run.rssPerStream = rss / count;
    for (Tool &tool : tools) {
        tool.process->terminate();
        if (!tool.process->waitForFinished(kStopMs))
            tool.process->kill();
        tool.process->waitForFinished(kStopMs);
    }
    return run;
}

bool makeClip(const QString &path, const QStringList &encoder, int seconds, QString *error)
{
    const QStringList args = QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                                         QStringLiteral("testsrc2=size=1920x1080:rate=%1")
                                             .arg(kClipRate),
                                         "-t", QString::number(seconds)} +
                             encoder + QStringList{"-pix_fmt", "yuv420p", path};
    QString output;
    if (BenchTools::run(QStringLiteral("ffmpeg"), args, &output))
        return true;
    *error = output;
    return false;
}

// Every frame's decoding of a clip in this process, read into memory first.
struct DecodeTimes {
    bool ok = false;
    double cpuPerFrameMs = 0;
    BenchTools::Spread wallMs; // from sending a packet to its frame
};

DecodeTimes timeDecoding(const QString &clip, int threadType, int threadCount)
{
    DecodeTimes times;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, clip.toUtf8().constData(), nullptr, nullptr) < 0)
        return times;
    std::vector<AVPacket *> packets;
    AVCodecContext *context = nullptr;
    const int index = avformat_find_stream_info(input, nullptr) >= 0
                          ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    const AVCodec *codec =
        index >= 0 ? avcodec_find_decoder(input->streams[index]->codecpar->codec_id) : nullptr;
    if (codec) {
        context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, input->streams[index]->codecpar);
        // As the program opens its decoders.
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context->flags2 |= AV_CODEC_FLAG2_FAST;
        context->thread_type = threadType;
        context->thread_count = threadCount;
    }
    if (context && avcodec_open2(context, codec, nullptr) >= 0) {
        AVPacket *packet = av_packet_alloc();
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == index)
                packets.push_back(av_packet_clone(packet));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        AVFrame *frame = av_frame_alloc();
        std::vector<double> wall;
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        for (AVPacket *p : packets) {
            QElapsedTimer timer;
            timer.start();
            avcodec_send_packet(context, p);
            while (avcodec_receive_frame(context, frame) == 0) {
                wall.push_back(timer.nsecsElapsed() / 1e6);
                av_frame_unref(frame);
            }
        }
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        av_frame_free(&frame);
        times.ok = !wall.empty();
        times.cpuPerFrameMs = wall.empty() ? 0 : 1000.0 * cpu / double(wall.size());
        times.wallMs = spread(wall);
    }
    for (AVPacket *p : packets)
        av_packet_free(&p);
    avcodec_free_context(&context);
    avformat_close_input(&input);
    return times;
}

// The threading the program picks for the clip's stream, alone and beside
// others; then single-threaded and FFmpeg's automatic slice threads.
void reportDecodeTimes(QTextStream &out, const Source &source, AVCodecID codec,
                       const Settings &settings)
{
    const int many = std::max(settings.counts.isEmpty() ? 1 : settings.counts.last(), 2);
    const DecoderThreads::Choice alone = DecoderThreads::choose(codec, 1920, 1080, settings.sub, 0);
    const DecoderThreads::Choice among =
        DecoderThreads::choose(codec, 1920, 1080, settings.sub, many - 1);
    const struct {
        QString name;
        int type;
        int count;
    } ways[] = {{QStringLiteral("program's, 1 stream"), alone.type, alone.count},
                {QStringLiteral("program's, %1 streams").arg(many), among.type, among.count},
                {QStringLiteral("one thread"), FF_THREAD_SLICE, 1},
                {QStringLiteral("slice threads, automatic"), FF_THREAD_SLICE, 0}};
    out << source.name << ": one frame's decoding (ms from packet to frame, min / median / max;"
        << " CPU ms per frame), " << settings.rounds << " rounds interleaved:\n";
    std::vector<std::vector<double>> medians(std::size(ways));
    std::vector<std::vector<double>> cpus(std::size(ways));
    for (int round = 0; round < settings.rounds; ++round) {
        for (size_t w = 0; w < std::size(ways); ++w) {
            const DecodeTimes t = timeDecoding(source.clip, ways[w].type, ways[w].count);
            if (!t.ok)
                continue;
            medians[w].push_back(t.wallMs.median);
            cpus[w].push_back(t.cpuPerFrameMs);
        }
    }
    for (size_t w = 0; w < std::size(ways); ++w) {
        out << QStringLiteral("  %1 (%2 threads): median %3 ms, CPU %4 ms\n")
                   .arg(ways[w].name, -26)
                   .arg(ways[w].count == 0 ? QStringLiteral("auto")
                                           : QString::number(ways[w].count))
                   .arg(BenchTools::spreadText(spread(medians[w])),
                        BenchTools::spreadText(spread(cpus[w])));
    }
    out.flush();
}

QString runText(const Run &run)
{
    if (!run.ok)
        return QStringLiteral("failed");
    return QStringLiteral("%1 ms CPU/frame, %2 fps/stream, RssAnon %3 MiB/stream")
        .arg(run.cpuPerFrameMs(), 0, 'f', 3)
        .arg(run.fpsPerStream(), 0, 'f', 1)
        .arg(run.rssPerStream, 0, 'f', 1);
}

// Both sides of one source and count over the rounds.
struct Series {
    std::vector<double> programCpu, ffmpegCpu, programRss, ffmpegRss;
    void add(const Run &program, const Run &ffmpeg)
    {
        if (!program.ok || !ffmpeg.ok)
            return;
        programCpu.push_back(program.cpuPerFrameMs());
        ffmpegCpu.push_back(ffmpeg.cpuPerFrameMs());
        programRss.push_back(program.rssPerStream);
        ffmpegRss.push_back(ffmpeg.rssPerStream);
    }
};

int compare(const std::vector<Source> &sources, const Settings &settings, QTextStream &out)
{
    std::vector<std::vector<Series>> series(sources.size(),
                                            std::vector<Series>(size_t(settings.counts.size())));
    for (int round = 1; round <= settings.rounds; ++round) {
        for (int c = 0; c < settings.counts.size(); ++c) {
            const int count = settings.counts[c];
            for (size_t s = 0; s < sources.size(); ++s) {
                const Run program = runProgram(sources[s], count, settings);
                const Run ffmpeg = runFfmpeg(sources[s], count, settings);
                out << QStringLiteral("round %1, %2 x%3: program %4; ffmpeg %5\n")
                           .arg(round)
                           .arg(sources[s].name)
                           .arg(count)
                           .arg(runText(program), runText(ffmpeg));
                out.flush();
                series[s][size_t(c)].add(program, ffmpeg);
            }
        }
    }
    out << "\nCPU per frame (ms) and RssAnon per stream (MiB), min / median / max over the "
           "rounds; program/ffmpeg of the medians:\n";
    for (size_t s = 0; s < sources.size(); ++s) {
        for (int c = 0; c < settings.counts.size(); ++c) {
            const Series &x = series[s][size_t(c)];
            out << QStringLiteral("  %1 x%2: CPU/frame program %3, ffmpeg %4 = %5; RssAnon/stream "
                                  "program %6, ffmpeg %7\n")
                       .arg(sources[s].name)
                       .arg(settings.counts[c])
                       .arg(BenchTools::spreadText(spread(x.programCpu), 3),
                            BenchTools::spreadText(spread(x.ffmpegCpu), 3),
                            BenchTools::ratioText(spread(x.programCpu), spread(x.ffmpegCpu)),
                            BenchTools::spreadText(spread(x.programRss), 1),
                            BenchTools::spreadText(spread(x.ffmpegRss), 1));
        }
    }
    out.flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1] == QLatin1String(kChildFlag))
        return programSide(args);
    QTextStream out(stdout);
    Settings settings;
    if (!parse(args, &settings)) {
        out << "usage: decoder_bench [--rounds N] [--seconds S] [--warmup S] [--counts 1,16] "
               "[--udp] [--no-hw] [--sub] [URL...]\n";
        return 2;
    }
    std::vector<Source> sources;
    for (const QString &url : settings.urls)
        sources.push_back({maskedUrl(url), url, QString()});
    if (!sources.empty())
        return compare(sources, settings, out);

    QTemporaryDir dir;
    const int clipSeconds = settings.warmup + settings.seconds + kClipSpareSeconds;
    const struct {
        QString name;
        AVCodecID codec;
        QStringList encoder;
    } clips[] = {{QStringLiteral("h264"), AV_CODEC_ID_H264,
                  {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "50", "-b:v", "4M"}},
                 {QStringLiteral("hevc"), AV_CODEC_ID_HEVC,
                  {"-c:v", "libx265", "-preset", "veryfast", "-x265-params",
                   "bframes=0:keyint=50:log-level=error", "-b:v", "2M"}}};
    RtspTestServer peer(kPeerLifetimeSeconds);
    std::vector<AVCodecID> codecs;
    for (const auto &clip : clips) {
        const QString path = QDir(dir.path()).filePath(clip.name + QStringLiteral(".mkv"));
        QString error;
        out << "making the " << clip.name << " clip (" << clipSeconds << " s)\n";
        out.flush();
        if (!makeClip(path, clip.encoder, clipSeconds, &error)) {
            out << "ffmpeg failed: " << error << '\n';
            return 1;
        }
        peer.addRecordingFileMount(QLatin1Char('/') + clip.name, path);
        sources.push_back({clip.name, QString(), path});
        codecs.push_back(clip.codec);
    }
    QString why;
    if (!peer.start(&why)) {
        out << "no RTSP peer: " << why << '\n';
        return 1;
    }
    for (Source &source : sources)
        source.url = peer.url(QLatin1Char('/') + source.name);
    for (size_t s = 0; s < sources.size(); ++s)
        reportDecodeTimes(out, sources[s], codecs[s], settings);
    return compare(sources, settings, out);
}
