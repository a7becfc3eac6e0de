// Archive page costs. For now: one whole-day paint of the timeline with 16
// rows of 5000 segments each, beside a plain QPainter fill of the same
// rectangles into an image of the same size, as the median of several paints.
// Needs a display or QT_QPA_PLATFORM=offscreen.
//
// archive_bench [--rounds N] [--width W]

#include "archive/Timeline.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTextStream>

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
