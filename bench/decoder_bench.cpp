// Decoding cost of live streams: opens N stream decoders per URL, each counted
// as a viewer, lets them warm up, then reports for the measured time per
// stream and in total the decoded frames per second, and in total the process
// CPU seconds per decoded frame and the peak resident memory.
//
// decoder_bench [--count N] [--seconds S] [--warmup S] [--udp] [--no-hw] [--sub] URL...

#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "video/StreamDecoder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>

#include <memory>
#include <vector>

namespace {

constexpr int kDefaultCount = 1;
constexpr int kDefaultSeconds = 20;
constexpr int kDefaultWarmupSeconds = 5;
constexpr int kPollMs = 100;
constexpr double kKilobytesPerMegabyte = 1024.0;

struct Settings
{
    int count = kDefaultCount;
    int seconds = kDefaultSeconds;
    int warmup = kDefaultWarmupSeconds;
    bool tcp = true;
    bool hw = true;
    bool sub = false;
    QStringList urls;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / kKilobytesPerMegabyte; // ru_maxrss is in KiB on Linux
}

bool parse(const QStringList &args, Settings *settings)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--count") && hasValue)
            settings->count = args[++i].toInt();
        else if (arg == QLatin1String("--seconds") && hasValue)
            settings->seconds = args[++i].toInt();
        else if (arg == QLatin1String("--warmup") && hasValue)
            settings->warmup = args[++i].toInt();
        else if (arg == QLatin1String("--udp"))
            settings->tcp = false;
        else if (arg == QLatin1String("--no-hw"))
            settings->hw = false;
        else if (arg == QLatin1String("--sub"))
            settings->sub = true;
        else if (arg.startsWith(QLatin1String("--")))
            return false;
        else
            settings->urls << arg;
    }
    return !settings->urls.isEmpty() && settings->count > 0 && settings->seconds > 0 && settings->warmup >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    Settings settings;
    if (!parse(app.arguments(), &settings)) {
        out << "usage: decoder_bench [--count N] [--seconds S] [--warmup S] [--udp] [--no-hw] [--sub] URL...\n";
        return 2;
    }
    StreamLog::init(false);

    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    for (const QString &url : settings.urls) {
        for (int i = 0; i < settings.count; ++i) {
            StreamDecoder::Options options;
            options.url = url;
            options.tcp = settings.tcp;
            options.hw = settings.hw;
            options.sub = settings.sub;
            decoders.push_back(std::make_unique<StreamDecoder>(options));
            decoders.back()->viewers = 1;
        }
    }

    QThread::sleep(settings.warmup);
    std::vector<quint64> startFrames;
    for (const auto &decoder : decoders)
        startFrames.push_back(decoder->frameSeq);
    const double startCpu = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < settings.seconds * 1000)
        QThread::msleep(kPollMs);
    const double elapsed = timer.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - startCpu;

    quint64 total = 0;
    for (size_t i = 0; i < decoders.size(); ++i) {
        const StreamDecoder &decoder = *decoders[i];
        const quint64 frames = decoder.frameSeq - startFrames[i];
        total += frames;
        out << QStringLiteral("stream %1  %2  %3 fps  %4 kbps  [%5]\n")
                   .arg(i + 1)
                   .arg(maskedUrl(decoder.url))
                   .arg(frames / elapsed, 0, 'f', 1)
                   .arg(decoder.kbps.load())
                   .arg(decoder.statusText());
    }
    out << QStringLiteral("total  %1 streams  %2 fps  %3 CPU s/frame  %4 CPU s over %5 s  peak RSS %6 MiB\n")
               .arg(decoders.size())
               .arg(total / elapsed, 0, 'f', 1)
               .arg(total ? cpu / total : 0.0, 0, 'f', 5)
               .arg(cpu, 0, 'f', 2)
               .arg(elapsed, 0, 'f', 1)
               .arg(peakRssMegabytes(), 0, 'f', 1);
    out.flush();

    for (const auto &decoder : decoders)
        decoder->stopFlag = true;
    decoders.clear();
    return 0;
}
