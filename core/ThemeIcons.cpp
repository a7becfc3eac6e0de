#include "core/ThemeIcons.h"

#include "core/LayoutTemplate.h"
#include "core/Theme.h"

#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPointF>

#include <initializer_list>

namespace {

constexpr qreal kGrid = 24.0;           // design grid of every icon, in units
constexpr qreal kPenWidth = 1.8;        // ordinary stroke
constexpr qreal kChevronPenWidth = 2.2; // the bolder "left" and "right"
constexpr int kStreamTextPixels = 8;
constexpr int kStreamTextWeight = 75; // bold
constexpr int kScaleFactors[] = {1, 2};
constexpr int kMaxDrawnIcons = 1024;

// Layout previews: gaps shrink to half from this many columns on.
constexpr int kMaxWideGapColumns = 6;
constexpr qreal kLayoutMarginFactor = 1.5;

QPen iconPen(const QColor &colour, qreal width = kPenWidth)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// --- drawing primitives, in grid units

void line(QPainter &p, qreal x1, qreal y1, qreal x2, qreal y2)
{
    p.drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

void outline(QPainter &p, std::initializer_list<QPointF> points)
{
    p.drawPolygon(points.begin(), int(points.size()));
}

void polyline(QPainter &p, std::initializer_list<QPointF> points)
{
    p.drawPolyline(points.begin(), int(points.size()));
}

void ellipse(QPainter &p, qreal x, qreal y, qreal w, qreal h)
{
    p.drawEllipse(QRectF(x, y, w, h));
}

void roundRect(QPainter &p, qreal x, qreal y, qreal w, qreal h, qreal radius)
{
    p.drawRoundedRect(QRectF(x, y, w, h), radius, radius, Qt::AbsoluteSize);
}

// Angles in degrees, counter-clockwise from 3 o'clock.
void arc(QPainter &p, qreal x, qreal y, qreal w, qreal h, int startDeg, int spanDeg)
{
    constexpr int kSixteenths = 16; // QPainter measures arcs in 1/16 degree
    p.drawArc(QRectF(x, y, w, h), startDeg * kSixteenths, spanDeg * kSixteenths);
}

enum class Direction { Left, Right };

void triangle(QPainter &p, qreal x, qreal y, qreal w, qreal h, Direction direction)
{
    if (direction == Direction::Right)
        outline(p, {{x, y}, {x + w, y + h / 2}, {x, y + h}});
    else
        outline(p, {{x + w, y}, {x, y + h / 2}, {x + w, y + h}});
}

// "Filled (pen kept)": the outline is still stroked.
void fillKeepingPen(QPainter &p, const QColor &c)
{
    p.setBrush(c);
}

// "Filled, no pen".
void fillWithoutPen(QPainter &p, const QColor &c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
}

void brushOff(QPainter &p)
{
    p.setBrush(Qt::NoBrush);
}

// --- the icons

void camera(QPainter &p, const QColor &c)
{
    roundRect(p, 3, 7, 13, 10, 2);
    outline(p, {{16, 10.5}, {21, 7.5}, {21, 16.5}, {16, 13.5}});
    fillKeepingPen(p, c);
    ellipse(p, 5.7, 10.7, 2.6, 2.6);
}

void recorder(QPainter &p, const QColor &c)
{
    roundRect(p, 2.5, 7, 19, 10, 1.5);
    fillKeepingPen(p, c);
    ellipse(p, 5.4, 10.9, 2.2, 2.2);
    ellipse(p, 8.9, 10.9, 2.2, 2.2);
    brushOff(p);
    line(p, 14, 12, 19, 12);
    line(p, 5, 17, 5, 19);
    line(p, 19, 17, 19, 19);
}

void folder(QPainter &p, const QColor &)
{
    outline(p, {{3, 7}, {3, 18}, {21, 18}, {21, 8.5}, {11.5, 8.5}, {9.5, 6}, {3, 6}});
}

void add(QPainter &p, const QColor &)
{
    line(p, 12, 5, 12, 19);
    line(p, 5, 12, 19, 12);
}

void search(QPainter &p, const QColor &)
{
    ellipse(p, 5, 5, 11, 11);
    line(p, 14.5, 14.5, 20, 20);
}

void scan(QPainter &p, const QColor &c)
{
    search(p, c);
    line(p, 8, 10.5, 13, 10.5);
}

void trash(QPainter &p, const QColor &)
{
    line(p, 4, 7, 20, 7);
    line(p, 9.5, 7, 10, 4.5);
    line(p, 10, 4.5, 14, 4.5);
    line(p, 14, 4.5, 14.5, 7);
    polyline(p, {{6, 7}, {7, 20}, {17, 20}, {18, 7}});
    line(p, 10, 10.5, 10, 16.5);
    line(p, 14, 10.5, 14, 16.5);
}

void transferBody(QPainter &p)
{
    line(p, 4, 15, 4, 20);
    line(p, 4, 20, 20, 20);
    line(p, 20, 20, 20, 15);
    line(p, 12, 3.5, 12, 15);
}

void importIcon(QPainter &p, const QColor &)
{
    transferBody(p);
    line(p, 7.5, 10.5, 12, 15);
    line(p, 16.5, 10.5, 12, 15);
}

void exportIcon(QPainter &p, const QColor &)
{
    transferBody(p);
    line(p, 7.5, 8, 12, 3.5);
    line(p, 16.5, 8, 12, 3.5);
}

void edit(QPainter &p, const QColor &)
{
    outline(p, {{5, 19}, {6, 15}, {16, 5}, {19, 8}, {9, 18}});
    line(p, 14, 7, 17, 10);
}

void web(QPainter &p, const QColor &)
{
    ellipse(p, 4, 4, 16, 16);
    ellipse(p, 8.5, 4, 7, 16);
    line(p, 4, 12, 20, 12);
}

void settings(QPainter &p, const QColor &)
{
    constexpr int kSpokes = 8;
    constexpr qreal kSpokeStep = 360.0 / kSpokes;
    constexpr qreal kSpokeInner = 6;
    constexpr qreal kSpokeOuter = 8.5;
    ellipse(p, 9, 9, 6, 6);
    for (int i = 0; i < kSpokes; ++i) {
        p.save();
        p.translate(12, 12);
        p.rotate(i * kSpokeStep);
        line(p, 0, -kSpokeInner, 0, -kSpokeOuter);
        p.restore();
    }
    ellipse(p, 6, 6, 12, 12);
}

void refresh(QPainter &p, const QColor &)
{
    arc(p, 5, 5, 14, 14, 40, 290);
    line(p, 17.5, 4.5, 17.8, 8.8);
    line(p, 17.8, 8.8, 13.5, 8.6);
}

void fullscreen(QPainter &p, const QColor &)
{
    constexpr qreal kReach = 8; // corner distance from the centre
    constexpr qreal kArm = 5;   // bracket arm length
    for (int sx : {-1, 1}) {
        for (int sy : {-1, 1}) {
            const qreal cx = 12 + kReach * sx;
            const qreal cy = 12 + kReach * sy;
            line(p, cx, cy, cx - kArm * sx, cy);
            line(p, cx, cy, cx, cy - kArm * sy);
        }
    }
}

void info(QPainter &p, const QColor &c)
{
    ellipse(p, 4, 4, 16, 16);
    line(p, 12, 11, 12, 16.5);
    fillKeepingPen(p, c);
    ellipse(p, 11.1, 7.1, 1.8, 1.8);
}

void gpu(QPainter &p, const QColor &)
{
    p.drawRect(QRectF(6, 6, 12, 12));
    p.drawRect(QRectF(9.5, 9.5, 5, 5));
    for (qreal o : {8.5, 12.0, 15.5}) {
        line(p, o, 3, o, 6);
        line(p, o, 18, o, 21);
        line(p, 3, o, 6, o);
        line(p, 18, o, 21, o);
    }
}

void cross(QPainter &p, const QColor &)
{
    line(p, 6, 6, 18, 18);
    line(p, 18, 6, 6, 18);
}

void view(QPainter &p, const QColor &)
{
    p.drawRect(QRectF(3.5, 5, 17, 14));
    line(p, 12, 5, 12, 19);
    line(p, 3.5, 12, 20.5, 12);
}

void dot(QPainter &p, const QColor &c)
{
    fillWithoutPen(p, c);
    ellipse(p, 7, 7, 10, 10);
}

void save(QPainter &p, const QColor &)
{
    roundRect(p, 4, 4, 16, 16, 2);
    p.drawRect(QRectF(8, 4, 8, 5));
    p.drawRect(QRectF(7, 13, 10, 7));
}

void rec(QPainter &p, const QColor &c)
{
    ellipse(p, 4, 4, 16, 16);
    fillWithoutPen(p, c);
    ellipse(p, 7.8, 7.8, 8.4, 8.4);
}

void snapshot(QPainter &p, const QColor &)
{
    outline(
        p,
        {{3.5, 8}, {7.5, 8}, {9, 5.5}, {15, 5.5}, {16.5, 8}, {20.5, 8}, {20.5, 18.5}, {3.5, 18.5}});
    ellipse(p, 8.6, 9.6, 6.8, 6.8);
}

void speaker(QPainter &p)
{
    outline(p, {{4, 9.5}, {7.5, 9.5}, {12, 5.5}, {12, 18.5}, {7.5, 14.5}, {4, 14.5}});
}

void sound(QPainter &p, const QColor &)
{
    speaker(p);
    arc(p, 10, 8.5, 7, 7, -50, 100);
    arc(p, 8.5, 5, 12, 14, -50, 100);
}

void mute(QPainter &p, const QColor &)
{
    speaker(p);
    line(p, 15, 9.5, 20, 14.5);
    line(p, 20, 9.5, 15, 14.5);
}

void maximize(QPainter &p, const QColor &)
{
    p.drawRect(QRectF(4.5, 4.5, 15, 15));
    line(p, 4.5, 8, 19.5, 8);
}

void restore(QPainter &p, const QColor &)
{
    p.drawRect(QRectF(4.5, 8.5, 11, 11));
    line(p, 8.5, 8.5, 8.5, 4.5);
    line(p, 8.5, 4.5, 19.5, 4.5);
    line(p, 19.5, 4.5, 19.5, 15.5);
    line(p, 19.5, 15.5, 15.5, 15.5);
}

void stream(QPainter &p, const QColor &)
{
    const QRectF frame(3.5, 6, 17, 12);
    roundRect(p, frame.x(), frame.y(), frame.width(), frame.height(), 2);
    QFont font;
    font.setPixelSize(kStreamTextPixels);
    font.setWeight(kStreamTextWeight);
    p.setFont(font);
    // The text takes the pen's colour, which is the icon colour.
    p.drawText(frame, Qt::AlignCenter, QStringLiteral("HD"));
}

void user(QPainter &p, const QColor &)
{
    ellipse(p, 8.2, 4.7, 7.6, 7.6);
    arc(p, 4.5, 13.5, 15, 13, 0, 180);
}

void hdd(QPainter &p, const QColor &c)
{
    roundRect(p, 4, 5.5, 16, 13, 2);
    line(p, 4, 14, 20, 14);
    fillKeepingPen(p, c);
    ellipse(p, 15.4, 15.1, 2.2, 2.2);
    ellipse(p, 9.8, 7.6, 4.4, 4.4);
    brushOff(p);
}

void lock(QPainter &p, const QColor &)
{
    roundRect(p, 5, 11, 14, 9.5, 1.5);
    arc(p, 8, 4, 8, 12, 0, 180);
    line(p, 8, 10, 8, 11);
    line(p, 16, 10, 16, 11);
    line(p, 12, 14.5, 12, 17);
}

void logout(QPainter &p, const QColor &)
{
    line(p, 13, 4.5, 5, 4.5);
    line(p, 5, 4.5, 5, 19.5);
    line(p, 5, 19.5, 13, 19.5);
    line(p, 10, 12, 20, 12);
    line(p, 16.5, 8.5, 20, 12);
    line(p, 16.5, 15.5, 20, 12);
}

void play(QPainter &p, const QColor &c)
{
    fillWithoutPen(p, c);
    triangle(p, 7, 5, 12, 14, Direction::Right);
}

void pause(QPainter &p, const QColor &c)
{
    fillWithoutPen(p, c);
    roundRect(p, 6.5, 5, 4, 14, 1);
    roundRect(p, 13.5, 5, 4, 14, 1);
}

void rewind(QPainter &p, const QColor &c)
{
    fillWithoutPen(p, c);
    triangle(p, 3, 6, 9, 12, Direction::Left);
    triangle(p, 12, 6, 9, 12, Direction::Left);
}

void forward(QPainter &p, const QColor &c)
{
    fillWithoutPen(p, c);
    triangle(p, 3, 6, 9, 12, Direction::Right);
    triangle(p, 12, 6, 9, 12, Direction::Right);
}

void next(QPainter &p, const QColor &c)
{
    fillWithoutPen(p, c);
    triangle(p, 4, 6, 8, 12, Direction::Right);
    triangle(p, 11, 6, 8, 12, Direction::Right);
    p.drawRect(QRectF(18.5, 6, 2.2, 12));
}

void left(QPainter &p, const QColor &c)
{
    p.setPen(iconPen(c, kChevronPenWidth));
    brushOff(p);
    line(p, 14.5, 6, 8.5, 12);
    line(p, 8.5, 12, 14.5, 18);
}

void right(QPainter &p, const QColor &c)
{
    p.setPen(iconPen(c, kChevronPenWidth));
    brushOff(p);
    line(p, 9.5, 6, 15.5, 12);
    line(p, 15.5, 12, 9.5, 18);
}

void move(QPainter &p, const QColor &)
{
    constexpr qreal kTipReach = 8.5;
    constexpr qreal kHead = 3;
    line(p, 12, 3.5, 12, 20.5);
    line(p, 3.5, 12, 20.5, 12);
    const QPointF directions[] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (const QPointF &d : directions) {
        const qreal dx = d.x();
        const qreal dy = d.y();
        const qreal tx = 12 + kTipReach * dx;
        const qreal ty = 12 + kTipReach * dy;
        line(p, tx, ty, tx - kHead * dx + kHead * dy, ty - kHead * dy + kHead * dx);
        line(p, tx, ty, tx - kHead * dx - kHead * dy, ty - kHead * dy - kHead * dx);
    }
    ellipse(p, 9.8, 9.8, 4.4, 4.4);
}

void panelFrame(QPainter &p)
{
    roundRect(p, 3, 5, 18, 14, 2);
    line(p, 9, 5, 9, 19);
}

void panelHide(QPainter &p, const QColor &)
{
    panelFrame(p);
    polyline(p, {{16.5, 9}, {13.5, 12}, {16.5, 15}});
}

void panelShow(QPainter &p, const QColor &)
{
    panelFrame(p);
    polyline(p, {{13.5, 9}, {16.5, 12}, {13.5, 15}});
}

void cut(QPainter &p, const QColor &)
{
    ellipse(p, 4, 14, 6, 6);
    ellipse(p, 14, 14, 6, 6);
    line(p, 9.2, 14.8, 17.5, 3.5);
    line(p, 14.8, 14.8, 6.5, 3.5);
}

void folderOpen(QPainter &p, const QColor &)
{
    polyline(p, {{3, 18}, {3, 6}, {9.5, 6}, {11.5, 8.5}, {18, 8.5}, {18, 11}});
    outline(p, {{3, 18}, {6, 11}, {21.5, 11}, {18.5, 18}});
}

using DrawFunction = void (*)(QPainter &, const QColor &);

struct NamedIcon {
    const char *name;
    DrawFunction draw;
};

// The complete set; any other name draws nothing.
constexpr NamedIcon kIcons[] = {
    {"camera", camera},
    {"nvr", recorder},
    {"dvr", recorder},
    {"folder", folder},
    {"add", add},
    {"search", search},
    {"scan", scan},
    {"trash", trash},
    {"import", importIcon},
    {"export", exportIcon},
    {"edit", edit},
    {"web", web},
    {"settings", settings},
    {"refresh", refresh},
    {"fullscreen", fullscreen},
    {"info", info},
    {"gpu", gpu},
    {"close", cross},
    {"clear", cross},
    {"view", view},
    {"dot", dot},
    {"save", save},
    {"rec", rec},
    {"snapshot", snapshot},
    {"sound", sound},
    {"mute", mute},
    {"maximize", maximize},
    {"restore", restore},
    {"stream", stream},
    {"user", user},
    {"hdd", hdd},
    {"lock", lock},
    {"logout", logout},
    {"play", play},
    {"pause", pause},
    {"rewind", rewind},
    {"forward", forward},
    {"next", next},
    {"left", left},
    {"right", right},
    {"move", move},
    {"panel_hide", panelHide},
    {"panel_show", panelShow},
    {"cut", cut},
    {"folderopen", folderOpen},
};

// Draws on the 24-unit grid with the painter's current transformation.
void drawIcon(QPainter &painter, const QString &name, const QColor &colour)
{
    painter.setPen(iconPen(colour));
    painter.setBrush(Qt::NoBrush);
    for (const NamedIcon &entry : kIcons) {
        if (name == QLatin1String(entry.name)) {
            entry.draw(painter, colour);
            return;
        }
    }
}

QPixmap iconPixmap(const QString &name, const QColor &colour, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / kGrid, side / kGrid);
    drawIcon(painter, name, colour);
    return pixmap;
}

QPixmap layoutPixmap(const LayoutTemplate &layout, int size, int scale, const QColor &colour)
{
    const int side = size * scale;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    if (layout.cols < 1 || layout.rows < 1)
        return pixmap;
    QPainter painter(&pixmap);
    const qreal gap = layout.cols <= kMaxWideGapColumns ? scale : scale / 2.0;
    const qreal margin = kLayoutMarginFactor * scale;
    const qreal inner = side - 2 * margin;
    const qreal columnWidth = inner / layout.cols;
    const qreal rowHeight = inner / layout.rows;
    for (const QRect &cell : layout.cells) {
        painter.fillRect(QRectF(cell.x() * columnWidth + margin + gap / 2,
                                cell.y() * rowHeight + margin + gap / 2,
                                cell.width() * columnWidth - gap, cell.height() * rowHeight - gap),
                         colour);
    }
    return pixmap;
}

} // namespace

namespace Theme {

void paintIcon(QPainter &painter, const QString &name, const QColor &colour, const QRectF &target)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(target.topLeft());
    painter.scale(target.width() / kGrid, target.height() / kGrid);
    drawIcon(painter, name, colour);
    painter.restore();
}

QIcon icon(const QString &name, const QColor &colour, int size)
{
    // Lists of thousands of rows ask for the same few icons over and over:
    // each is drawn once. Pixmaps belong to the GUI thread, and so does this.
    static QHash<QString, QIcon> drawn;
    const QString key = QStringLiteral("%1|%2|%3").arg(name).arg(colour.rgba()).arg(size);
    const auto it = drawn.constFind(key);
    if (it != drawn.constEnd())
        return *it;
    QIcon result;
    for (int scale : kScaleFactors) {
        const int side = size * scale;
        result.addPixmap(iconPixmap(name, colour, side), QIcon::Normal, QIcon::Off);
        result.addPixmap(iconPixmap(name, kDisabled, side), QIcon::Disabled, QIcon::Off);
        result.addPixmap(iconPixmap(name, Qt::white, side), QIcon::Active, QIcon::Off);
    }
    // Colours come from the palette, so the set stays small; a bound all the same.
    if (drawn.size() >= kMaxDrawnIcons)
        drawn.clear();
    drawn.insert(key, result);
    return result;
}

QIcon layoutIcon(const LayoutTemplate &layout, int size)
{
    QIcon result;
    for (int scale : kScaleFactors) {
        result.addPixmap(layoutPixmap(layout, size, scale, kText), QIcon::Normal, QIcon::Off);
        result.addPixmap(layoutPixmap(layout, size, scale, Qt::white), QIcon::Active, QIcon::Off);
    }
    return result;
}

} // namespace Theme
