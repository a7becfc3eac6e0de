// Drawing cost of the video grid against a bare reference: plays local clips
// in a shown grid (an 8x8 wall of 640x360 streams, then a 4x4 wall of
// 1920x1080 streams), lets it warm up, and measures, noting at each paint
// which tiles took a new picture; then BareWall, at the same size, replays
// that schedule with the newest frames of the same streams, decoded meanwhile
// by decoders of their own at the frame-rate cap the grid gave its tiles, so
// that both sides share the cores with the same decoding and upload the same
// pictures per paint at the same moments. The grid runs with its overlay as
// usual ("plain"), with the statistics line on every tile ("info", a text
// that changes every two seconds) and with every tile's recording marks
// ("rec": its seconds ticking and its dot blinking, drawn without writing a
// file): the overlay's texture is drawn again each time what it shows
// changes. Rounds interleave the sides. Reports per run the paints per
// second, the time of one paint (GL work included: paints end with glFinish)
// as min/median/max, the uploads per paint, the process CPU load and the CPU
// and paint time per displayed picture; then per wall and overlay the
// spread of the per-run medians over the rounds and the ratios
// program/reference; last, for every wall and overlay, the ratios of the
// median paint and of the paint per picture and the longest paint of each
// side over all rounds. Clips are made with ffmpeg at start and played at real
// time (VISTORA_FILE_REALTIME). Needs a display (xvfb-run).
//
// Each run also gives the pictures per tile and second that the decoders
// kept under the grid's frame-rate cap (what a stream's exit line counts as
// its frames) beside those the wall showed: in a 1600x920 window a 4x4 wall's
// cells are under 240 px and get the 25 fps cap, which a 25 fps clip passes
// whole. --clip WxH plays every wall's streams at that size instead of its
// own, so that the cap is seen apart from what decoding 1080p costs:
//
//     grid_bench --walls 4x4 --width 1600 --height 920 --clip 640x360 --overlays plain
//
// grid_bench [--seconds S] [--warmup S] [--width W] [--height H] [--rounds N]
//            [--overlays plain,info,rec] [--walls 8x8,4x4] [--clip WxH]

#include "BareWall.h"
#include "BenchTools.h"
#include "core/DeviceStore.h"
#include "video/StreamChoice.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QDateTime>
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

using BenchTools::waitMs;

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
constexpr qint64 kNsPerUs = 1000;
constexpr qint64 kUsPerSecond = 1000000;

struct Wall {
    QString layout;
    int side; // tiles per row and column
    int frameWidth;
    int frameHeight;
    int tiles() const { return side * side; }
    QString size() const { return QStringLiteral("%1x%2").arg(frameWidth).arg(frameHeight); }
    QString title() const { return QStringLiteral("%1 of %2").arg(layout, size()); }
};

const Wall kWalls[] = {
    {QStringLiteral("8x8"), 8, 640, 360},
    {QStringLiteral("4x4"), 4, 1920, 1080},
};

// What the grid draws over the pictures while it is measured.
enum class Overlay { Plain, Info, Recording };

struct OverlayKind {
    Overlay overlay;
    QString name;
};

const OverlayKind kOverlays[] = {{Overlay::Plain, QStringLiteral("plain")},
                                 {Overlay::Info, QStringLiteral("info")},
                                 {Overlay::Recording, QStringLiteral("rec")}};

// What one run measured.
struct Figures {
    double paintsPerSecond = 0;
    double minMs = 0;
    double medianMs = 0;
    double maxMs = 0;
    double picturesPerTile = 0; // shown, per second
    double keptPerTile = 0;     // kept by the decoders under their cap, per second
    double uploadsPerPaint = 0;
    double medianCpuMs = 0;     // the painting thread's CPU time of the median paint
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
    QStringList overlays{QStringLiteral("plain"), QStringLiteral("info"), QStringLiteral("rec")};
    QStringList walls{QStringLiteral("8x8"), QStringLiteral("4x4")};
    QSize clip; // every stream's size when valid, else each wall's own
};

// The grid with its paints timed, its uploads counted (a tile's seq moves
// only when paintGL uploads a new frame) and the paints noted as a schedule
// for the reference.
class TimedGrid : public VideoGrid {
public:
    using VideoGrid::VideoGrid;

    bool measuring = false;
    std::vector<double> paintMs;
    std::vector<double> paintCpuMs; // the painting thread's CPU time per paint
    qint64 uploads = 0;
    std::vector<BareWall::Paint> schedule;
    QElapsedTimer sinceStart; // started with the measurement

protected:
    void paintGL() override
    {
        std::vector<quint64> before;
        before.reserve(tiles.size());
        for (const Tile &tile : tiles)
            before.push_back(tile.seq);
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = BenchTools::threadCpuMs();
        VideoGrid::paintGL();
        glFinish();
        const double ms = timer.nsecsElapsed() / 1e6;
        const double cpuMs = BenchTools::threadCpuMs() - cpuStart;
        if (!measuring)
            return;
        paintMs.push_back(ms);
        paintCpuMs.push_back(cpuMs);
        BareWall::Paint paint;
        paint.atUs = sinceStart.nsecsElapsed() / kNsPerUs;
        for (size_t i = 0; i < tiles.size(); ++i) {
            if (tiles[i].seq != before[i] && tiles[i].seq != 0) {
                ++uploads;
                paint.tiles.push_back(int(i));
            }
        }
        schedule.push_back(std::move(paint));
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
        if (args[i] == QLatin1String("--overlays")) {
            settings->overlays = args[i + 1].split(QLatin1Char(','));
            continue;
        }
        if (args[i] == QLatin1String("--walls")) {
            settings->walls = args[i + 1].split(QLatin1Char(','));
            continue;
        }
        if (args[i] == QLatin1String("--clip")) {
            const QStringList sides = args[i + 1].split(QLatin1Char('x'));
            settings->clip =
                sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
            if (settings->clip.width() <= 0 || settings->clip.height() <= 0)
                return false;
            continue;
        }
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

bool allPictured(const VideoGrid &grid, int count)
{
    for (int i = 0; i < count; ++i) {
        if (grid.tiles[size_t(i)].picture.frameWidth == 0)
            return false;
    }
    return true;
}

// Measures for seconds while measuring is set on the widget's counters.
void startSchedule(TimedGrid &grid)
{
    grid.schedule.clear();
    grid.sinceStart.start();
}

void startSchedule(BareWall &) {}

// The pictures the decoders have kept so far, together.
qint64 keptPictures(const std::vector<std::shared_ptr<StreamDecoder>> &decoders)
{
    qint64 kept = 0;
    for (const std::shared_ptr<StreamDecoder> &decoder : decoders) {
        if (decoder)
            kept += qint64(decoder->frameSeq.load());
    }
    return kept;
}

template <typename Widget>
Figures measure(Widget &widget, int tiles, const Settings &settings,
                const std::vector<std::shared_ptr<StreamDecoder>> &decoders)
{
    widget.paintMs.clear();
    widget.paintCpuMs.clear();
    widget.uploads = 0;
    startSchedule(widget);
    widget.measuring = true;
    const double cpuStart = BenchTools::cpuSeconds(RUSAGE_SELF);
    const qint64 keptStart = keptPictures(decoders);
    QElapsedTimer wallClock;
    wallClock.start();
    waitMs(settings.seconds * 1000);
    const double seconds = wallClock.nsecsElapsed() / 1e9;
    const double cpu = BenchTools::cpuSeconds(RUSAGE_SELF) - cpuStart;
    const qint64 kept = keptPictures(decoders) - keptStart;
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
    f.keptPerTile = kept / seconds / tiles;
    f.uploadsPerPaint = times.empty() ? 0 : double(widget.uploads) / times.size();
    f.medianCpuMs = BenchTools::spread(widget.paintCpuMs).median;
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
    out << QStringLiteral("  %1: paints/s %2, paint ms %3 / %4 / %5, uploads/paint %6, "
                          "pictures/tile/s %7 (kept %12), CPU %8 %, CPU ms/picture %9, "
                          "paint ms/picture %10, paint thread CPU ms %11\n")
               .arg(what, -15)
               .arg(f.paintsPerSecond, 0, 'f', 1)
               .arg(f.minMs, 0, 'f', 2)
               .arg(f.medianMs, 0, 'f', 2)
               .arg(f.maxMs, 0, 'f', 2)
               .arg(f.uploadsPerPaint, 0, 'f', 1)
               .arg(f.picturesPerTile, 0, 'f', 2)
               .arg(f.cpuPercent, 0, 'f', 0)
               .arg(f.cpuMsPerPicture, 0, 'f', 2)
               .arg(f.paintMsPerPicture, 0, 'f', 2)
               .arg(f.medianCpuMs, 0, 'f', 2)
               .arg(f.keptPerTile, 0, 'f', 2);
    out.flush();
}

// The wall's streams at the size asked for instead of their own.
Wall withClip(const Wall &wall, const QSize &clip)
{
    Wall sized = wall;
    if (clip.isValid()) {
        sized.frameWidth = clip.width();
        sized.frameHeight = clip.height();
    }
    return sized;
}

QString tileUrl(const QDir &dir, const Wall &wall, int n)
{
    return dir.filePath(QStringLiteral("%1-%2.mp4").arg(wall.size()).arg(n));
}

// Every tile as if it recorded, its first frame written: the running marks
// only, no file is written.
void showRecordingMarks(TimedGrid &grid)
{
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    for (VideoGrid::Tile &tile : grid.tiles) {
        tile.recordDecoder = tile.decoder;
        tile.recordingSince = started;
        if (tile.decoder)
            tile.decoder->recordStartMs = started;
    }
}

void hideRecordingMarks(TimedGrid &grid)
{
    for (VideoGrid::Tile &tile : grid.tiles) {
        if (tile.recordDecoder)
            tile.recordDecoder->recordStartMs = 0;
        tile.recordDecoder.reset();
        tile.recordingSince = 0;
    }
}

struct ProgramRun {
    Figures figures;
    std::vector<BareWall::Paint> schedule;
    qint64 periodUs = 0;
};

ProgramRun runProgram(const Wall &wall, Overlay overlay, const Settings &settings, const QDir &dir,
                      QTextStream &out)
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
    grid->showInfo = overlay == Overlay::Info;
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
    if (overlay == Overlay::Recording)
        showRecordingMarks(*grid);
    waitMs(settings.warmup * 1000);
    std::vector<std::shared_ptr<StreamDecoder>> decoders;
    for (const VideoGrid::Tile &tile : grid->tiles)
        decoders.push_back(tile.decoder);
    ProgramRun run;
    run.figures = measure(*grid, wall.tiles(), settings, decoders);
    decoders.clear();
    run.schedule = std::move(grid->schedule);
    run.periodUs = qint64(settings.seconds) * kUsPerSecond;
    hideRecordingMarks(*grid);
    grid.reset();
    StreamManager::instance()->shutdown(kShutdownMs);
    return run;
}

Figures runReference(const Wall &wall, const Settings &settings, const ProgramRun &program,
                     const QDir &dir)
{
    // The same streams decoded meanwhile, capped as the grid's tiles were.
    const int cap = StreamChoice::frameRateCap(settings.height / wall.side, true);
    std::vector<std::shared_ptr<StreamDecoder>> sources;
    for (int n = 1; n <= wall.tiles(); ++n) {
        sources.push_back(
            StreamManager::instance()->acquire(tileUrl(dir, wall, n), true, false, true, false));
        sources.back()->maxFps = cap;
    }
    Figures figures;
    {
        BareWall reference(sources, wall.side, wall.side, program.schedule, program.periodUs);
        reference.resize(settings.width, settings.height);
        reference.show();
        waitMs(settings.warmup * 1000);
        figures = measure(reference, wall.tiles(), settings, sources);
    }
    sources.clear();
    StreamManager::instance()->shutdown(kShutdownMs);
    return figures;
}

// The per-run figures of one overlay kind over the rounds.
struct Series {
    std::vector<double> programMs, referenceMs;
    std::vector<double> programCpu, referenceCpu;
    std::vector<double> programPerPicture, referencePerPicture;
    std::vector<double> programUploads, referenceUploads;
    std::vector<double> programPaintCpu, referencePaintCpu;
    std::vector<double> programWorst, referenceWorst;
    std::vector<double> programShown, programKept;

    void add(const Figures &program, const Figures &reference)
    {
        programShown.push_back(program.picturesPerTile);
        programKept.push_back(program.keptPerTile);
        programMs.push_back(program.medianMs);
        referenceMs.push_back(reference.medianMs);
        programCpu.push_back(program.cpuMsPerPicture);
        referenceCpu.push_back(reference.cpuMsPerPicture);
        programPerPicture.push_back(program.paintMsPerPicture);
        referencePerPicture.push_back(reference.paintMsPerPicture);
        programUploads.push_back(program.uploadsPerPaint);
        referenceUploads.push_back(reference.uploadsPerPaint);
        programPaintCpu.push_back(program.medianCpuMs);
        referencePaintCpu.push_back(reference.medianCpuMs);
        programWorst.push_back(program.maxMs);
        referenceWorst.push_back(reference.maxMs);
    }
};

// One line of the closing table: a wall and overlay kind over all its rounds.
struct Outcome {
    QString wall;
    QString overlay;
    double medianRatio = 0;     // of the medians of the runs' median paints
    double perPictureRatio = 0; // of the medians of the runs' paint time per picture
    double programWorst = 0;    // the longest paint of any run, ms
    double referenceWorst = 0;
    double referenceMedian = 0; // the median of the reference's median paints, ms
};

double ratio(const std::vector<double> &program, const std::vector<double> &reference)
{
    const double below = BenchTools::spread(reference).median;
    return below > 0 ? BenchTools::spread(program).median / below : 0;
}

Outcome outcome(const QString &wall, const QString &overlay, const Series &s)
{
    Outcome o;
    o.wall = wall;
    o.overlay = overlay;
    o.medianRatio = ratio(s.programMs, s.referenceMs);
    o.perPictureRatio = ratio(s.programPerPicture, s.referencePerPicture);
    o.programWorst = BenchTools::spread(s.programWorst).max;
    o.referenceWorst = BenchTools::spread(s.referenceWorst).max;
    o.referenceMedian = BenchTools::spread(s.referenceMs).median;
    return o;
}

void printOutcomes(QTextStream &out, const std::vector<Outcome> &outcomes)
{
    out << "\nprogram/reference over the rounds: median paint, paint per picture; the "
           "longest paint of each side (ms) and the program's over the reference's median "
           "paint:\n";
    for (const Outcome &o : outcomes) {
        out << QStringLiteral("  %1 %2 median %3x, per picture %4x, worst %5 / %6 ms = %7x the "
                              "reference's median\n")
                   .arg(o.wall, -18)
                   .arg(o.overlay, -5)
                   .arg(o.medianRatio, 0, 'f', 2)
                   .arg(o.perPictureRatio, 0, 'f', 2)
                   .arg(o.programWorst, 0, 'f', 1)
                   .arg(o.referenceWorst, 0, 'f', 1)
                   .arg(o.referenceMedian > 0 ? o.programWorst / o.referenceMedian : 0, 0, 'f', 2);
    }
    out.flush();
}

void summarize(QTextStream &out, const QString &what, const Series &s)
{
    using namespace BenchTools;
    out << what << ", over the rounds (min / median / max of the runs):\n";
    const struct {
        const char *name;
        const std::vector<double> &program;
        const std::vector<double> &reference;
        const char *unit;
    } rows[] = {{"median paint", s.programMs, s.referenceMs, "ms"},
                {"worst paint", s.programWorst, s.referenceWorst, "ms"},
                {"paint thread CPU", s.programPaintCpu, s.referencePaintCpu, "ms"},
                {"paint per picture", s.programPerPicture, s.referencePerPicture, "ms"},
                {"CPU per picture", s.programCpu, s.referenceCpu, "ms"},
                {"uploads per paint", s.programUploads, s.referenceUploads, ""}};
    for (const auto &row : rows) {
        reportSpread(out, QStringLiteral("program %1").arg(row.name), row.program,
                     QString::fromLatin1(row.unit));
        reportSpread(out, QStringLiteral("reference %1").arg(row.name), row.reference,
                     QString::fromLatin1(row.unit));
        out << QStringLiteral("  program/reference %1: %2\n")
                   .arg(row.name, ratioText(spread(row.program), spread(row.reference)));
    }
    reportSpread(out, QStringLiteral("program pictures shown per tile/s"), s.programShown,
                 QString());
    reportSpread(out, QStringLiteral("program pictures kept per tile/s"), s.programKept, QString());
    out.flush();
}

int runWall(const Wall &given, const Settings &settings, const QDir &dir, QTextStream &out,
            std::vector<Outcome> *outcomes)
{
    const Wall wall = withClip(given, settings.clip);
    QString error;
    const QString clip = dir.filePath(QStringLiteral("clip-%1.mp4").arg(wall.size()));
    if (!makeClip(clip, wall.size(), settings.warmup + settings.seconds + 30, &error)) {
        out << "ffmpeg failed: " << error << '\n';
        return 1;
    }
    // One decoder per tile: every tile gets a path of its own.
    for (int n = 1; n <= wall.tiles(); ++n)
        QFile::link(clip, tileUrl(dir, wall, n));

    out << wall.title() << " in " << settings.width << "x" << settings.height << " ("
        << QThread::idealThreadCount() << " cores); paint ms min / median / max:\n";
    std::vector<OverlayKind> kinds;
    for (const OverlayKind &kind : kOverlays) {
        if (settings.overlays.contains(kind.name))
            kinds.push_back(kind);
    }
    std::vector<Series> series(kinds.size());
    for (int round = 0; round < settings.rounds; ++round) {
        for (size_t k = 0; k < kinds.size(); ++k) {
            const ProgramRun program = runProgram(wall, kinds[k].overlay, settings, dir, out);
            print(out, QStringLiteral("program %1").arg(kinds[k].name), program.figures);
            const Figures reference = runReference(wall, settings, program, dir);
            print(out, QStringLiteral("reference"), reference);
            series[k].add(program.figures, reference);
        }
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
        summarize(out, QStringLiteral("%1, %2").arg(wall.title(), kinds[k].name), series[k]);
        outcomes->push_back(outcome(wall.title(), kinds[k].name, series[k]));
    }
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
               "[--rounds N] [--overlays plain,info,rec] [--walls 8x8,4x4] [--clip WxH]\n";
        return 2;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        out << "no temporary folder\n";
        return 1;
    }
    std::vector<Outcome> outcomes;
    for (const Wall &wall : kWalls) {
        if (!settings.walls.contains(wall.layout))
            continue;
        if (const int rc = runWall(wall, settings, QDir(dir.path()), out, &outcomes))
            return rc;
    }
    printOutcomes(out, outcomes);
    return 0;
}
