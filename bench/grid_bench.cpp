// Drawing cost of the video grid against a bare reference: plays local clips
// in a shown grid (an 8x8 wall of 640x360 streams, then a 4x4 wall of
// 1920x1080 streams), lets it warm up, and measures; then shows the same
// pictures, read in advance as raw YUV, through BareWall at the same size and
// per-tile picture rate; three rounds of each, interleaved. Reports per run
// the paints per second, the time of one paint (GL work included: paints end
// with glFinish) as min/median/max, the pictures per tile per second, the
// process CPU load, and the CPU and paint time per displayed picture; then
// per wall the ratios program/reference of the medians over the rounds.
// Clips are made with ffmpeg at start and played at real time
// (VISTORA_FILE_REALTIME). Needs a display (xvfb-run).
//
// grid_bench [--seconds S] [--warmup S] [--width W] [--height H] [--rounds N]

#include "BareWall.h"
#include "BenchTools.h"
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
constexpr int kDefaultRounds = 3;
constexpr int kRawFrames = 25;

struct Wall {
    QString name;
    QString layout;
    int side; // tiles per row and column
    int frameWidth;
    int frameHeight;
    int tiles() const { return side * side; }
    QString size() const { return QStringLiteral("%1x%2").arg(frameWidth).arg(frameHeight); }
};

const Wall kWalls[] = {
    {QStringLiteral("8x8 of 640x360"), QStringLiteral("8x8"), 8, 640, 360},
    {QStringLiteral("4x4 of 1920x1080"), QStringLiteral("4x4"), 4, 1920, 1080},
};

// What one run measured.
struct Figures {
    double paintsPerSecond = 0;
    double minMs = 0;
    double medianMs = 0;
    double maxMs = 0;
    double picturesPerTile = 0; // per second
    double cpuPercent = 0;      // of one core
    double cpuMsPerPicture = 0; // process CPU per displayed picture
    // Paint time per displayed picture: a wall whose paints come further
    // apart uploads more pictures in each, so this compares the work itself.
    double paintMsPerPicture = 0;
};

struct Settings {
    int seconds = kDefaultSeconds;
    int warmup = kDefaultWarmupSeconds;
    int width = kDefaultWidth;
    int height = kDefaultHeight;
    int rounds = kDefaultRounds;
};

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

// kRawFrames pictures of the clip's source as raw yuv420p, one array each.
bool makeRawFrames(const QString &path, const Wall &wall, std::vector<QByteArray> *frames,
                   QString *error)
{
    if (!BenchTools::run(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-y", "-f", "lavfi", "-i",
                          QStringLiteral("testsrc2=size=%1:rate=%2").arg(wall.size()).arg(kClipRate),
                          "-frames:v", QString::number(kRawFrames), "-f", "rawvideo", "-pix_fmt",
                          "yuv420p", path},
                         error))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const qint64 frameBytes = qint64(wall.frameWidth) * wall.frameHeight * 3 / 2;
    for (;;) {
        const QByteArray frame = file.read(frameBytes);
        if (frame.size() != frameBytes)
            break;
        frames->push_back(frame);
    }
    return !frames->empty();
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
        else if (args[i] == QLatin1String("--rounds"))
            settings->rounds = value;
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

// Measures for seconds while measuring is set on the widget's counters.
template <typename Widget>
Figures measure(Widget &widget, int tiles, const Settings &settings)
{
    widget.paintMs.clear();
    widget.uploads = 0;
    widget.measuring = true;
    const double cpuStart = BenchTools::cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wallClock;
    wallClock.start();
    waitMs(settings.seconds * 1000);
    const double seconds = wallClock.nsecsElapsed() / 1e9;
    const double cpu = BenchTools::cpuSeconds(RUSAGE_SELF) - cpuStart;
    widget.measuring = false;

    std::vector<double> times = widget.paintMs;
    std::sort(times.begin(), times.end());
    Figures f;
    f.paintsPerSecond = times.size() / seconds;
    if (!times.empty()) {
        f.minMs = times.front();
        f.medianMs = times[times.size() / 2];
        f.maxMs = times.back();
    }
    f.picturesPerTile = widget.uploads / seconds / tiles;
    f.cpuPercent = 100.0 * cpu / seconds;
    f.cpuMsPerPicture = widget.uploads ? 1000.0 * cpu / widget.uploads : 0;
    double paintSum = 0;
    for (const double t : times)
        paintSum += t;
    f.paintMsPerPicture = widget.uploads ? paintSum / widget.uploads : 0;
    return f;
}

void print(QTextStream &out, const QString &what, const Figures &f)
{
    out << QStringLiteral("  %1: paints/s %2, paint ms %3 / %4 / %5, pictures/tile/s %6, "
                          "CPU %7 %, CPU ms/picture %8, paint ms/picture %9\n")
               .arg(what, -9)
               .arg(f.paintsPerSecond, 0, 'f', 1)
               .arg(f.minMs, 0, 'f', 2)
               .arg(f.medianMs, 0, 'f', 2)
               .arg(f.maxMs, 0, 'f', 2)
               .arg(f.picturesPerTile, 0, 'f', 2)
               .arg(f.cpuPercent, 0, 'f', 0)
               .arg(f.cpuMsPerPicture, 0, 'f', 2)
               .arg(f.paintMsPerPicture, 0, 'f', 2);
    out.flush();
}

Figures runProgram(const Wall &wall, const Settings &settings, const QDir &dir, QTextStream &out)
{
    DeviceStore store;
    DeviceInfo device;
    device.id = QStringLiteral("bench");
    device.vendor = QStringLiteral("custom");
    device.user.clear();
    device.channels = wall.tiles();
    device.customMain = dir.filePath(wall.size() + QStringLiteral("-{ch}.mp4"));
    store.devices.append(device);

    auto grid = std::make_unique<TimedGrid>(&store);
    grid->resize(settings.width, settings.height);
    grid->setLayoutName(wall.layout);
    grid->show();
    QVector<QString> ids;
    for (int n = 1; n <= wall.tiles(); ++n)
        ids.append(QStringLiteral("bench/%1").arg(n));
    grid->placeCameras(ids, 0);

    QElapsedTimer waited;
    waited.start();
    while (!allPictured(*grid, wall.tiles()) && waited.elapsed() < kPictureTimeoutMs)
        waitMs(kPollMs);
    if (!allPictured(*grid, wall.tiles()))
        out << "warning: not every tile had a picture after " << kPictureTimeoutMs << " ms\n";
    waitMs(settings.warmup * 1000);
    const Figures figures = measure(*grid, wall.tiles(), settings);
    grid.reset();
    StreamManager::instance()->shutdown(kShutdownMs);
    return figures;
}

Figures runReference(const Wall &wall, const Settings &settings,
                     const std::vector<QByteArray> &frames, double rate)
{
    BareWall reference(frames, wall.frameWidth, wall.frameHeight, wall.side, wall.side, rate);
    reference.resize(settings.width, settings.height);
    reference.show();
    waitMs(settings.warmup * 1000);
    return measure(reference, wall.tiles(), settings);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int runWall(const Wall &wall, const Settings &settings, const QDir &dir, QTextStream &out)
{
    QString error;
    const QString clip = dir.filePath(QStringLiteral("clip-%1.mp4").arg(wall.size()));
    if (!makeClip(clip, wall.size(), settings.warmup + settings.seconds + 30, &error)) {
        out << "ffmpeg failed: " << error << '\n';
        return 1;
    }
    // One decoder per tile: every tile gets a path of its own.
    for (int n = 1; n <= wall.tiles(); ++n)
        QFile::link(clip, dir.filePath(QStringLiteral("%1-%2.mp4").arg(wall.size()).arg(n)));
    std::vector<QByteArray> frames;
    if (!makeRawFrames(dir.filePath(wall.size() + QStringLiteral(".yuv")), wall, &frames, &error)) {
        out << "ffmpeg failed: " << error << '\n';
        return 1;
    }

    out << wall.name << " in " << settings.width << "x" << settings.height << " ("
        << QThread::idealThreadCount() << " cores); paint ms min / median / max:\n";
    std::vector<double> programMs, referenceMs, programCpu, referenceCpu, programPictures;
    std::vector<double> programPerPicture, referencePerPicture;
    for (int round = 0; round < settings.rounds; ++round) {
        const Figures program = runProgram(wall, settings, dir, out);
        print(out, QStringLiteral("program"), program);
        // The reference shows as many pictures per tile as the program did.
        const Figures reference = runReference(wall, settings, frames, program.picturesPerTile);
        print(out, QStringLiteral("reference"), reference);
        programMs.push_back(program.medianMs);
        referenceMs.push_back(reference.medianMs);
        programCpu.push_back(program.cpuMsPerPicture);
        referenceCpu.push_back(reference.cpuMsPerPicture);
        programPictures.push_back(program.picturesPerTile);
        programPerPicture.push_back(program.paintMsPerPicture);
        referencePerPicture.push_back(reference.paintMsPerPicture);
    }
    const double msRatio = median(referenceMs) > 0 ? median(programMs) / median(referenceMs) : 0;
    const double cpuRatio =
        median(referenceCpu) > 0 ? median(programCpu) / median(referenceCpu) : 0;
    const double perPictureRatio = median(referencePerPicture) > 0
                                       ? median(programPerPicture) / median(referencePerPicture)
                                       : 0;
    out << QStringLiteral("  program/reference: median paint %1 ms / %2 ms = %3x; CPU per picture "
                          "%4 ms / %5 ms = %6x; paint per picture %8 ms / %9 ms = %10x; "
                          "pictures/tile/s %7\n")
               .arg(median(programMs), 0, 'f', 2)
               .arg(median(referenceMs), 0, 'f', 2)
               .arg(msRatio, 0, 'f', 2)
               .arg(median(programCpu), 0, 'f', 2)
               .arg(median(referenceCpu), 0, 'f', 2)
               .arg(cpuRatio, 0, 'f', 2)
               .arg(median(programPictures), 0, 'f', 2)
               .arg(median(programPerPicture), 0, 'f', 2)
               .arg(median(referencePerPicture), 0, 'f', 2)
               .arg(perPictureRatio, 0, 'f', 2);
    out.flush();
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
        out << "usage: grid_bench [--seconds S] [--warmup S] [--width W] [--height H] "
               "[--rounds N]\n";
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
