#include "archive/Timeline.h"

#include "core/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

constexpr int kTrackLeft = 150;  // the names' column ends here
constexpr int kRightMargin = 9;  // the track ends at width − 9
constexpr int kScaleHeight = 24; // the hour scale band, y 0 … 23
constexpr int kFirstRowY = 27;
constexpr int kRowHeight = 16;
constexpr int kMinHeight = 48;
constexpr double kDaySeconds = 86400;
constexpr double kLastSecond = 86399;
constexpr double kMinSpan = 300;
constexpr double kZoomFactor = 0.7;
constexpr int kPanThreshold = 4;    // pixels a press moves before it pans
constexpr int kSelectThreshold = 6; // pixels a press moves before it selects
constexpr int kMinLabelGap = 64;    // pixels between hour labels
constexpr int kNameWidth = 138;
const double kLabelSteps[] = {60, 120, 300, 600, 900, 1800, 3600, 7200};
constexpr double kWidestLabelStep = 10800;

const QColor kScaleBand(0x1f, 0x22, 0x26);
const QColor kLabelLine(0x4a, 0x4f, 0x57);
const QColor kMinorTick(0x3a, 0x3e, 0x45);
const QColor kTrackBack(0x2f, 0x33, 0x38);
const QColor kMarkColour(0xff, 0xb3, 0x00);
const QColor kLengthText(0xff, 0xcf, 0x66);

QColor kindColour(int kind)
{
    switch (kind) {
    case RecordSegment::Motion:
        return QColor(0xf1, 0xc4, 0x0f);
    case RecordSegment::Alarm:
        return QColor(0xe7, 0x4c, 0x3c);
    case RecordSegment::Manual:
        return QColor(0x9b, 0x59, 0xb6);
    default: // continuous, and kinds this build does not know
        return QColor(0x27, 0xae, 0x60);
    }
}

QString durationText(double seconds)
{
    return QTime(0, 0).addSecs(static_cast<int>(seconds)).toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

Timeline::Timeline(QWidget *parent) : QWidget(parent), day(QDate::currentDate())
{
    setMouseTracking(true);
    setMinimumHeight(kMinHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize Timeline::sizeHint() const
{
    return QSize(800, 34 + kRowHeight * qMax(rows.size(), 1));
}

void Timeline::setDay(const QDate &d)
{
    day = d;
    selFirst = selSecond = -1;
    selecting = false;
    for (Row &row : rows)
        row.segments.clear();
    for (QVector<Span> &row : spans)
        row.clear();
    update();
}

void Timeline::setRows(const QStringList &names)
{
    rows.clear();
    for (const QString &name : names)
        rows.append(Row{name, QString(), {}});
    spans = QVector<QVector<Span>>(rows.size());
    setFixedHeight(sizeHint().height());
    updateGeometry();
    update();
}

void Timeline::setSegments(int row, const QVector<RecordSegment> &segments)
{
    if (row < 0 || row >= rows.size())
        return;
    rows[row].segments = segments;
    rows[row].status.clear();
    const QDateTime midnight = day.startOfDay();
    QVector<Span> &out = spans[row];
    out.clear();
    out.reserve(segments.size());
    for (const RecordSegment &seg : segments)
        out.append({midnight.secsTo(seg.start), midnight.secsTo(seg.end), seg.kind});
    update();
}

void Timeline::setRowStatus(int row, const QString &status)
{
    if (row < 0 || row >= rows.size())
        return;
    rows[row].status = status;
    update();
}

QString Timeline::rowStatus(int row) const
{
    return row >= 0 && row < rows.size() ? rows[row].status : QString();
}

void Timeline::setCursorTime(const QDateTime &t)
{
    if (t == cursor)
        return;
    cursor = t;
    if (!dragging && t.isValid() && t.date() == day) {
        const qint64 s = secondsOf(t);
        if (s < viewStart || s > viewStart + viewSpan) {
            viewStart = s - 0.1 * viewSpan;
            clampView();
        }
    }
    update();
}

void Timeline::zoomTo(int seconds)
{
    const double centre = cursor.isValid() && cursor.date() == day
                              ? static_cast<double>(secondsOf(cursor))
                              : viewStart + viewSpan / 2;
    viewSpan = seconds;
    viewStart = centre - qBound(kMinSpan, viewSpan, kDaySeconds) / 2;
    clampView();
    update();
}

void Timeline::setSelectMode(bool on)
{
    selectMode = on;
    if (on) {
        selFirst = selSecond = -1;
        selecting = false;
    }
    setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

void Timeline::clearSelection()
{
    selFirst = selSecond = -1;
    selecting = false;
    update();
}

QDateTime Timeline::selectionFrom() const
{
    if (!selectionComplete())
        return QDateTime();
    return timeAt(static_cast<qint64>(std::floor(qMin(selFirst, selSecond))));
}

QDateTime Timeline::selectionTo() const
{
    if (!selectionComplete())
        return QDateTime();
    return timeAt(static_cast<qint64>(std::ceil(qMax(selFirst, selSecond))));
}

QDateTime Timeline::nextRecord(const QDateTime &t) const
{
    QDateTime best;
    for (const Row &row : rows) {
        for (const RecordSegment &seg : row.segments) {
            if (!(t < seg.end))
                continue;
            const QDateTime candidate = t < seg.start ? seg.start : t;
            if (!best.isValid() || candidate < best)
                best = candidate;
        }
    }
    return best;
}

bool Timeline::hasRecordAt(const QDateTime &t) const
{
    for (const Row &row : rows) {
        for (const RecordSegment &seg : row.segments) {
            if (seg.start <= t && t < seg.end)
                return true;
        }
    }
    return false;
}

QRect Timeline::trackRect() const
{
    return QRect(QPoint(kTrackLeft, 0), QPoint(width() - kRightMargin, height() - 1));
}

int Timeline::trackWidth() const
{
    return qMax(width() - kTrackLeft - kRightMargin + 1, 1);
}

bool Timeline::insideTrack(int x) const
{
    return x >= kTrackLeft && x <= width() - kRightMargin;
}

double Timeline::xOf(double seconds) const
{
    return kTrackLeft + trackWidth() * (seconds - viewStart) / viewSpan;
}

double Timeline::secAt(double x) const
{
    return (x - kTrackLeft) / trackWidth() * viewSpan + viewStart;
}

void Timeline::clampView()
{
    viewSpan = qBound(kMinSpan, viewSpan, kDaySeconds);
    viewStart = qBound(0.0, viewStart, kDaySeconds - viewSpan);
}

qint64 Timeline::secondsOf(const QDateTime &t) const
{
    return day.startOfDay().secsTo(t);
}

QDateTime Timeline::timeAt(qint64 seconds) const
{
    return day.startOfDay().addSecs(seconds);
}

double Timeline::markAt(int x) const
{
    return qBound(0.0, secAt(x), kLastSecond);
}

QString Timeline::timeText(double seconds) const
{
    return timeAt(static_cast<qint64>(seconds)).time().toString(QStringLiteral("HH:mm:ss"));
}

void Timeline::finishSelection()
{
    emit selectionFinished(selectionFrom(), selectionTo());
}

void Timeline::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int x = event->pos().x();
    if (selectMode && insideTrack(x)) {
        const double mark = markAt(x);
        if (selFirst < 0 || selectionComplete()) {
            selFirst = mark;
            selSecond = -1;
            selecting = true;
        } else {
            selSecond = mark;
            selecting = false;
            if (std::abs(selSecond - selFirst) < 1)
                selSecond = selFirst + 1;
            finishSelection();
        }
        pressX = x;
        update();
        return;
    }
    pressX = x;
    pressViewStart = viewStart;
    dragging = false;
}

void Timeline::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int x = event->pos().x();
    if (selectMode) {
        if (selecting && selFirst >= 0 && selSecond < 0 &&
            std::abs(x - pressX) > kSelectThreshold) {
            selSecond = markAt(x);
            selecting = false;
            finishSelection();
            update();
        }
        selecting = false;
        return;
    }
    if (!dragging && insideTrack(x))
        emit seekRequested(timeAt(static_cast<qint64>(markAt(x))));
    dragging = false;
}

void Timeline::mouseMoveEvent(QMouseEvent *event)
{
    const int x = event->pos().x();
    hoverX = x;
    if (!selectMode) {
        if ((event->buttons() & Qt::LeftButton) && std::abs(x - pressX) > kPanThreshold)
            dragging = true;
        if (dragging) {
            viewStart = pressViewStart - double(x - pressX) / trackWidth() * viewSpan;
            clampView();
        }
        if (insideTrack(x))
            QToolTip::showText(event->globalPos(), timeText(markAt(x)), this);
    } else if (insideTrack(x)) {
        const QString text =
            selFirst < 0 || selectionComplete() ? tr("Начало: %1") : tr("Конец: %1");
        QToolTip::showText(event->globalPos(), text.arg(timeText(markAt(x))), this);
    }
    update();
}

void Timeline::wheelEvent(QWheelEvent *event)
{
    const int p = qMax(kTrackLeft, static_cast<int>(event->position().x()));
    const double f = double(p - kTrackLeft) / trackWidth();
    const double under = f * viewSpan + viewStart;
    viewSpan = event->angleDelta().y() > 0 ? viewSpan * kZoomFactor : viewSpan / kZoomFactor;
    viewSpan = qBound(kMinSpan, viewSpan, kDaySeconds);
    viewStart = under - f * viewSpan;
    clampView();
    update();
}

void Timeline::leaveEvent(QEvent *)
{
    hoverX = -1;
    update();
}

void Timeline::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QFont small = font();
    small.setPointSize(8);
    p.setFont(small);
    p.fillRect(rect(), Theme::kPanel);
    paintScale(p);
    paintRows(p);
    paintSelection(p);
    if (hoverX >= kTrackLeft && hoverX <= width() - kRightMargin) {
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawLine(hoverX, kScaleHeight, hoverX, height());
    }
    paintCursor(p);
}

void Timeline::paintScale(QPainter &p)
{
    const int w = width();
    const int h = height();
    p.fillRect(QRect(QPoint(kTrackLeft, 0), QPoint(w - kRightMargin, kScaleHeight - 1)),
               kScaleBand);

    double step = kWidestLabelStep;
    for (double candidate : kLabelSteps) {
        if ((w - kTrackLeft - kRightMargin + 1) / (viewSpan / candidate) >= kMinLabelGap) {
            step = candidate;
            break;
        }
    }
    const double viewEnd = viewStart + viewSpan;
    for (double g = std::ceil(viewStart / step) * step; g <= viewEnd + 0.5; g += step) {
        const int x = qRound(xOf(g));
        p.setPen(kLabelLine);
        p.drawLine(x, 17, x, h);
        QString text;
        if (g >= kDaySeconds)
            text = QStringLiteral("24:00");
        else
            text = QTime(0, 0)
                       .addSecs(static_cast<int>(std::fmod(g, kDaySeconds)))
                       .toString(step < 3600 ? QStringLiteral("HH:mm") : QStringLiteral("HH:00"));
        p.setPen(Theme::kTextDim);
        // Centred on its line, but never past the track's end ("24:00").
        const int textWidth = p.fontMetrics().horizontalAdvance(text);
        const int left = qMin(x - textWidth / 2, w - kRightMargin - textWidth);
        p.drawText(QRect(QPoint(left, 2), QPoint(left + textWidth, 17)), Qt::AlignCenter, text);
    }

    const double minor = step <= 243 ? 60 : step / 4;
    p.setPen(kMinorTick);
    for (double g = std::ceil(viewStart / minor) * minor; g <= viewEnd; g += minor) {
        const int x = qRound(xOf(g));
        p.drawLine(x, 20, x, kScaleHeight - 1);
    }
}

void Timeline::paintRows(QPainter &p)
{
    const int right = width() - kRightMargin;
    const double viewEnd = viewStart + viewSpan;
    int y = kFirstRowY;
    for (int i = 0; i < rows.size(); ++i) {
        const Row &row = rows[i];
        p.setPen(Theme::kText);
        p.drawText(QRect(QPoint(6, y), QPoint(143, y + 13)), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(row.name, Qt::ElideRight, kNameWidth));
        p.fillRect(QRect(QPoint(kTrackLeft, y + 2), QPoint(right, y + 12)), kTrackBack);
        for (const Span &seg : spans[i]) {
            if (seg.end < viewStart || seg.start > viewEnd)
                continue;
            const double x1 = qMax(xOf(seg.start), double(kTrackLeft));
            const double x2 = qMin(xOf(seg.end), double(right));
            p.fillRect(QRectF(x1, y + 2, qMax(x2 - x1, 1.0), 11), kindColour(seg.kind));
        }
        if (!row.status.isEmpty()) {
            p.setPen(row.segments.isEmpty() ? Theme::kTextDim : Theme::kText);
            p.drawText(QRect(QPoint(158, y), QPoint(right, y + 14)),
                       Qt::AlignLeft | Qt::AlignVCenter, row.status);
        }
        y += kRowHeight;
    }
}

void Timeline::paintSelection(QPainter &p)
{
    if (selFirst < 0)
        return;
    const int h = height();
    const int right = width() - kRightMargin;
    double from = selFirst;
    double to = selFirst;
    if (selectionComplete()) {
        from = qMin(selFirst, selSecond);
        to = qMax(selFirst, selSecond);
    } else if (selectMode && hoverX > kTrackLeft - 1) {
        const double under = secAt(hoverX);
        from = qMin(selFirst, under);
        to = qMax(selFirst, under);
    }
    const double left = qMax(xOf(from), double(kTrackLeft));
    const double rightEdge = qMin(xOf(to), double(right));
    if (left < rightEdge)
        p.fillRect(QRectF(left, kScaleHeight, rightEdge - left, h - kScaleHeight),
                   QColor(0x21, 0x96, 0xf3, 70));

    p.setRenderHint(QPainter::Antialiasing, true);
    for (double mark : {selFirst, selSecond}) {
        if (mark < 0)
            continue;
        const int x = qRound(xOf(mark));
        if (!insideTrack(x))
            continue;
        p.setPen(QPen(kMarkColour, 2));
        p.drawLine(x, 22, x, h);
        QPainterPath triangle;
        triangle.moveTo(x, 22);
        triangle.lineTo(x - 5, 15);
        triangle.lineTo(x + 5, 15);
        triangle.closeSubpath();
        p.fillPath(triangle, kMarkColour);
    }

    if (selectionComplete()) {
        const QString text = durationText(std::abs(selSecond - selFirst));
        const int tw = p.fontMetrics().horizontalAdvance(text);
        if (rightEdge - left > tw + 14) {
            const QRectF box((left + rightEdge) / 2 - (tw + 10) / 2.0, h - 16, tw + 10, 14);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 150));
            p.drawRoundedRect(box, 3, 3);
            p.setPen(kLengthText);
            p.drawText(box, Qt::AlignCenter, text);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
}

void Timeline::paintCursor(QPainter &p)
{
    if (!cursor.isValid() || cursor.date() != day)
        return;
    const qint64 s = secondsOf(cursor);
    if (s < viewStart || s > viewStart + viewSpan)
        return;
    const int x = qRound(xOf(s));
    p.setPen(QPen(Theme::kAccent, 2));
    p.drawLine(x, 0, x, height());

    const QString text = cursor.time().toString(QStringLiteral("HH:mm:ss"));
    const int boxWidth = p.fontMetrics().horizontalAdvance(text) + 10;
    const int left = qMax(kTrackLeft, qMin(x - boxWidth / 2, width() - kRightMargin - boxWidth));
    const QRect box(left, 2, boxWidth, 16);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::kAccent);
    p.drawRoundedRect(box, 3, 3);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
}
