// Archive page costs, in one run:
// - the archive page's seek to the first picture of every tile, for 1, 4 and
//   16 tiles playing a Dahua recorder's playback on the RTSP test peer's
//   recording mount, beside ffmpeg reading the first frame of the same
//   address (`ffmpeg -rtsp_transport tcp -i URL -frames:v 1 -f null -`);
// - one whole-day paint of the timeline with 16 rows of 5000 segments each,
//   beside a plain QPainter fill of the same rectangles into an image of the
//   same size, as the median of several paints.
// Needs a display with OpenGL (Xvfb: xvfb-run -a archive_bench).
//
// archive_bench [--rounds N] [--width W]

#include "BenchTools.h"
#include "archive/ArchivePage.h"
#include "archive/Timeline.h"
#include "core/DeviceStore.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/RtspTestServer.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

constexpr int kRows = 16;
constexpr int kSegmentsPerRow = 5000;
constexpr int kDefaultRounds = 20;
constexpr int kDefaultWidth = 1920;
constexpr int kFirstRowY = 27;
constexpr int kRowHeight = 16;
constexpr int kTrackLeft = 150;

// Segments spread over the whole day: 5000 per row, 10 s each, gaps between.
QVector<RecordSegment> daySegments(const QDate &day, int row)
{
    QVector<RecordSegment> segments;
    segments.reserve(kSegmentsPerRow);
    const QDateTime midnight = day.startOfDay();
    const int stride = 86400 / kSegmentsPerRow;
    for (int i = 0; i < kSegmentsPerRow; ++i) {
        const QDateTime start = midnight.addSecs(qint64(i) * stride + row % 5);
        segments.append({start, start.addSecs(10), (i + row) % 4});
    }
    return segments;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

constexpr int kPictureTimeoutMs = 60000;
constexpr int kPollMs = 5;

// Runs the event loop until every occupied tile drew a picture; the
// milliseconds taken, or -1 on time-out.
double untilPictures(const VideoGrid *grid, int tiles)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kPictureTimeoutMs) {
        int shown = 0;
        for (int i = 0; i < tiles; ++i)
            shown += grid->tiles[size_t(i)].seq > 0 ? 1 : 0;
        if (shown == tiles)
            return t.nsecsElapsed() / 1e6;
        QEventLoop loop;
        QTimer::singleShot(kPollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return -1;
}

// Seeks on the archive page to the first picture of 1, 4 and 16 tiles.
void benchSeek(QTextStream &out)
{
    RtspTestServer rtsp;
    rtsp.addRecordingMount(QStringLiteral("/cam/playback"));
    QString why;
    if (!rtsp.start(&why)) {
        out << "seek: no RTSP peer here (" << why << ")\n";
        return;
    }
    FakeDahuaDevice dahua;
    dahua.listen(QHostAddress::LocalHost);
    DeviceStore store;
    DeviceInfo recorder;
    recorder.id = QStringLiteral("nvr");
    recorder.name = QStringLiteral("Регистратор");
    recorder.vendor = QStringLiteral("dahua");
    recorder.type = QStringLiteral("NVR");
    recorder.host = QStringLiteral("127.0.0.1");
    recorder.httpPort = dahua.port();
    recorder.rtspPort = rtsp.port();
    recorder.channels = 16;
    recorder.user = QLatin1String(FakeDahuaDevice::kUser);
    recorder.password = QLatin1String(FakeDahuaDevice::kPassword);
    store.addDevice(recorder);

    ArchivePage page(&store);
    page.resize(1600, 1000);
    page.show();
    const QDateTime moment(QDate::currentDate(), QTime(10, 0));
    const struct {
        const char *layout;
        int tiles;
    } runs[] = {{"1x1", 1}, {"2x2", 4}, {"4x4", 16}};
    for (const auto &run : runs) {
        page.setLayoutName(QLatin1String(run.layout));
        page.archiveGrid()->clearAll();
        QVector<QString> ids;
        for (int c = 1; c <= run.tiles; ++c)
            ids << QStringLiteral("nvr/%1").arg(c);
        page.archiveGrid()->placeCameras(ids, 0);
        QCoreApplication::processEvents(); // the rows of the new cells
        page.seek(moment);
        const double ms = untilPictures(page.archiveGrid(), run.tiles);
        page.setPaused(true);
        out << QStringLiteral("seek to first picture, %1 tiles: %2\n")
                   .arg(run.tiles, 2)
                   .arg(ms < 0 ? QStringLiteral("no picture in %1 s").arg(kPictureTimeoutMs / 1000)
                               : QStringLiteral("%1 ms").arg(ms, 0, 'f', 0));
        out.flush();
    }

    const QString url = rtsp.url(QStringLiteral("/cam/playback")) +
                        QStringLiteral("?channel=1&subtype=0&starttime=%1")
                            .arg(moment.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss")));
    QElapsedTimer t;
    t.start();
    const bool ok = BenchTools::run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-rtsp_transport"),
         QStringLiteral("tcp"), QStringLiteral("-i"), url, QStringLiteral("-frames:v"),
         QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    out << QStringLiteral("ffmpeg first frame of the same address: %1\n")
               .arg(ok ? QStringLiteral("%1 ms").arg(t.nsecsElapsed() / 1e6, 0, 'f', 0)
                       : QStringLiteral("failed"));
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int rounds = kDefaultRounds;
    int width = kDefaultWidth;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rounds"))
            rounds = qMax(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--width"))
            width = qMax(400, args[i + 1].toInt());
    }
    QTextStream out(stdout);

    benchSeek(out);

    const QDate day = QDate::currentDate();
    Timeline timeline;
    timeline.setDay(day);
    QStringList names;
    for (int r = 0; r < kRows; ++r)
        names << QStringLiteral("Канал %1").arg(r + 1);
    timeline.setRows(names);
    timeline.resize(width, timeline.height());
    for (int r = 0; r < kRows; ++r)
        timeline.setSegments(r, daySegments(day, r));

    QImage target(timeline.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> widgetMs;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        timeline.render(&target);
        widgetMs.push_back(t.nsecsElapsed() / 1e6);
    }

    // The same rectangles, filled directly.
    std::vector<QRectF> rects;
    const double trackWidth = width - 158;
    const QDateTime midnight = day.startOfDay();
    for (int r = 0; r < kRows; ++r) {
        for (const RecordSegment &seg : daySegments(day, r)) {
            const double x1 = kTrackLeft + trackWidth * midnight.secsTo(seg.start) / 86400.0;
            const double x2 = kTrackLeft + trackWidth * midnight.secsTo(seg.end) / 86400.0;
            rects.emplace_back(x1, kFirstRowY + kRowHeight * r + 2, qMax(x2 - x1, 1.0), 11);
        }
    }
    std::vector<double> plainMs;
    const QColor colours[] = {QColor(0x27, 0xae, 0x60), QColor(0xf1, 0xc4, 0x0f),
                              QColor(0xe7, 0x4c, 0x3c), QColor(0x9b, 0x59, 0xb6)};
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        QPainter p(&target);
        p.fillRect(target.rect(), Qt::black);
        for (size_t k = 0; k < rects.size(); ++k)
            p.fillRect(rects[k], colours[k % 4]);
        p.end();
        plainMs.push_back(t.nsecsElapsed() / 1e6);
    }

    out << QStringLiteral("timeline paint, %1 rows x %2 segments, %3 px wide: median %4 ms\n")
               .arg(kRows)
               .arg(kSegmentsPerRow)
               .arg(width)
               .arg(median(widgetMs), 0, 'f', 2);
    out << QStringLiteral("plain QPainter fill of the same rectangles: median %1 ms\n")
               .arg(median(plainMs), 0, 'f', 2);
    return 0;
}
