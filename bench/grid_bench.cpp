// Drawing cost of the video grid: plays local clips in a shown grid (an 8x8
// wall of 640x360 streams, then a 4x4 wall of 1920x1080 streams), lets it warm
// up, then reports per wall the repaints per second, the time of one paint
// (GL work included: the paint ends with glFinish), the texture uploads per
// second and the process CPU load. Clips are made with ffmpeg at start and
// played at real time (VISTORA_FILE_REALTIME). Needs a display (xvfb-run).
//
// grid_bench [--seconds S] [--warmup S] [--width W] [--height H]

#include "core/DeviceStore.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kDefaultSeconds = 15;
constexpr int kDefaultWarmupSeconds = 5;
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kStencilBits = 8;
constexpr int kClipRate = 25;
constexpr int kFfmpegTimeoutMs = 300000;
constexpr int kPictureTimeoutMs = 60000;
constexpr int kPollMs = 50;
constexpr int kShutdownMs = 3000;
constexpr double kPercentile = 0.95;

struct Wall {
    QString name;
    QString layout;
    int tiles;
    QString size;
};

const Wall kWalls[] = {
    {QStringLiteral("8x8 of 640x360"), QStringLiteral("8x8"), 64, QStringLiteral("640x360")},
    {QStringLiteral("4x4 of 1920x1080"), QStringLiteral("4x4"), 16, QStringLiteral("1920x1080")},
};

struct Settings {
    int seconds = kDefaultSeconds;
    int warmup = kDefaultWarmupSeconds;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The grid with its paints timed and its uploads counted (a tile's seq moves
// only when paintGL uploads a new frame).
class TimedGrid : public VideoGrid {
public:
    using VideoGrid::VideoGrid;

    bool measuring = false;
    std::vector<double> paintMs;
    qint64 uploads = 0;

protected:
    void paintGL() override
    {
        std::vector<quint64> before;
        before.reserve(tiles.size());
        for (const Tile &tile : tiles)
            before.push_back(tile.seq);
        QElapsedTimer timer;
        timer.start();
        VideoGrid::paintGL();
        glFinish();
        const double ms = timer.nsecsElapsed() / 1e6;
        if (!measuring)
            return;
        paintMs.push_back(ms);
        for (size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].seq != before[i] && tiles[i].seq != 0)
                ++uploads;
        }
    }
};

bool makeClip(const QString &path, const QString &size, int seconds, QString *error)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=%1:rate=%2").arg(size).arg(kClipRate), "-t",
                  QString::number(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                  "yuv420p", "-g", QString::number(kClipRate), path});
    if (!ffmpeg.waitForFinished(kFfmpegTimeoutMs) || ffmpeg.exitCode() != 0) {
        *error = QString::fromLocal8Bit(ffmpeg.readAll()) + ffmpeg.errorString();
        return false;
    }
    return true;
}

bool parse(const QStringList &args, Settings *settings)
{
    for (int i = 1; i + 1 < args.size(); i += 2) {
        bool ok = false;
        const int value = args[i + 1].toInt(&ok);
        if (!ok || value < 1)
            return false;
        if (args[i] == QLatin1String("--seconds"))
            settings->seconds = value;
        else if (args[i] == QLatin1String("--warmup"))
            settings->warmup = value;
        else if (args[i] == QLatin1String("--width"))
            settings->width = value;
        else if (args[i] == QLatin1String("--height"))
            settings->height = value;
        else
            return false;
    }
    return args.size() % 2 == 1;
}

void waitMs(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPollMs);
}

bool allPictured(const VideoGrid &grid, int count)
{
    for (int i = 0; i < count; ++i) {
        if (grid.tiles[size_t(i)].picture.frameWidth == 0)
            return false;
    }
    return true;
}

int runWall(const Wall &wall, const Settings &settings, const QDir &dir, QTextStream &out)
{
    QString error;
    const QString clip = dir.filePath(QStringLiteral("clip-%1.mp4").arg(wall.size));
    if (!makeClip(clip, wall.size, settings.warmup + settings.seconds + 30, &error)) {
        out << "ffmpeg failed: " << error << '\n';
        return 1;
    }
    // One decoder per tile: every tile gets a path of its own.
    for (int n = 1; n <= wall.tiles; ++n)
        QFile::link(clip, dir.filePath(QStringLiteral("%1-%2.mp4").arg(wall.size).arg(n)));

    DeviceStore store;
    DeviceInfo device;
    device.id = QStringLiteral("bench");
    device.vendor = QStringLiteral("custom");
    device.user.clear();
    device.channels = wall.tiles;
    device.customMain = dir.filePath(wall.size + QStringLiteral("-{ch}.mp4"));
    store.devices.append(device);

    auto grid = std::make_unique<TimedGrid>(&store);
    grid->resize(settings.width, settings.height);
    grid->setLayoutName(wall.layout);
    grid->show();
    QVector<QString> ids;
    for (int n = 1; n <= wall.tiles; ++n)
        ids.append(QStringLiteral("bench/%1").arg(n));
    grid->placeCameras(ids, 0);

    QElapsedTimer waited;
    waited.start();
    while (!allPictured(*grid, wall.tiles) && waited.elapsed() < kPictureTimeoutMs)
        waitMs(kPollMs);
    if (!allPictured(*grid, wall.tiles))
        out << "warning: not every tile had a picture after " << kPictureTimeoutMs << " ms\n";
    waitMs(settings.warmup * 1000);

    grid->measuring = true;
    const double cpuStart = cpuSeconds();
    QElapsedTimer wallClock;
    wallClock.start();
    waitMs(settings.seconds * 1000);
    const double seconds = wallClock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuStart;
    grid->measuring = false;

    std::vector<double> times = grid->paintMs;
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    const double mean = times.empty() ? 0 : sum / times.size();
    const double p95 = times.empty() ? 0 : times[size_t(kPercentile * (times.size() - 1))];
    out << wall.name << " in " << settings.width << "x" << settings.height << ":\n"
        << "  paints/s " << QString::number(times.size() / seconds, 'f', 1) << ", paint ms mean "
        << QString::number(mean, 'f', 2) << ", p95 " << QString::number(p95, 'f', 2) << ", max "
        << QString::number(times.empty() ? 0 : times.back(), 'f', 2) << '\n'
        << "  uploads/s " << QString::number(grid->uploads / seconds, 'f', 1) << " ("
        << QString::number(grid->uploads / seconds / wall.tiles, 'f', 1) << " per tile)\n"
        << "  process CPU " << QString::number(100.0 * cpu / seconds, 'f', 0) << " % of one core ("
        << QThread::idealThreadCount() << " cores)\n";
    out.flush();
    grid.reset();
    StreamManager::instance()->shutdown(kShutdownMs);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QSurfaceFormat format;
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(kStencilBits);
    format.setSwapInterval(1);
    QSurfaceFormat::setDefaultFormat(format);
    qputenv("VISTORA_FILE_REALTIME", "1");
    QApplication app(argc, argv);
    QTextStream out(stdout);

    Settings settings;
    if (!parse(app.arguments(), &settings)) {
        out << "usage: grid_bench [--seconds S] [--warmup S] [--width W] [--height H]\n";
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        out << "no temporary folder\n";
        return 1;
    }
    for (const Wall &wall : kWalls) {
        if (const int rc = runWall(wall, settings, QDir(dir.path()), out))
            return rc;
    }
    return 0;
}
