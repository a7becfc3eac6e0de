#pragma once

#include "common/LitBox.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <cstdlib>

// Reading the grid's overlay from its pixels: colours and lit boxes, texts
// drawn the way the overlay draws them for comparison, and the overlay's
// font by tile height.
namespace OverlayPixels {

constexpr int kTolerance = 30;
constexpr int kMarksGap = 9; // lit columns this far apart belong to different marks
constexpr int kMarksTolerance = 2;
constexpr int kLit = 60;         // brighter than the clear colour in some channel
constexpr int kBoxTolerance = 3; // the GL and raster text engines may place glyphs apart
constexpr double kMetresPerInch = 0.0254;
// The overlay's font: 7.5 pt below 160 px of height, 8.5 pt up to 299 px, 9 pt from 300.
constexpr int kMediumTileFrom = 160;
constexpr int kTallTileFrom = 300;
constexpr qreal kSmallTilePt = 7.5;
constexpr qreal kMediumTilePt = 8.5;
constexpr qreal kTallTilePt = 9.0;

// Some pixel of area is within tolerance of colour in every channel.
inline bool contains(const QImage &image, const QRect &area, const QColor &colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= kTolerance &&
                std::abs(c.green() - colour.green()) <= kTolerance &&
                std::abs(c.blue() - colour.blue()) <= kTolerance)
                return true;
        }
    return false;
}

// The box around every pixel of area brighter than the background.
inline QRect litBox(const QImage &image, const QRect &area)
{
    return litBox(image, area, kLit);
}

// Where a text's pixels lie: as a whole, and in its upper and lower halves,
// which tell its lines apart.
struct TextShape {
    QRect whole;
    QRect upper;
    QRect lower;
};

inline TextShape shapeOf(const QImage &image, const QRect &area)
{
    TextShape shape;
    shape.whole = litBox(image, area);
    if (shape.whole.isEmpty())
        return shape;
    const int middle = shape.whole.top() + shape.whole.height() / 2;
    shape.upper =
        litBox(image, QRect(shape.whole.topLeft(), QPoint(shape.whole.right(), middle - 1)));
    shape.lower =
        litBox(image, QRect(QPoint(shape.whole.left(), middle), shape.whole.bottomRight()));
    return shape;
}

inline bool sameBox(const QRect &found, const QRect &expected)
{
    return std::abs(found.left() - expected.left()) <= kBoxTolerance &&
           std::abs(found.right() - expected.right()) <= kBoxTolerance &&
           std::abs(found.height() - expected.height()) <= kBoxTolerance;
}

inline bool sameShape(const TextShape &found, const TextShape &expected)
{
    return sameBox(found.whole, expected.whole) && sameBox(found.upper, expected.upper) &&
           sameBox(found.lower, expected.lower);
}

inline QString boxText(const QRect &box)
{
    return QStringLiteral("x %1..%2, %3 high").arg(box.left()).arg(box.right()).arg(box.height());
}

inline QString shapeText(const TextShape &shape)
{
    return QStringLiteral("[%1; upper %2; lower %3]")
        .arg(boxText(shape.whole), boxText(shape.upper), boxText(shape.lower));
}

// The overlay's font on a tile of that height.
inline QFont overlayFont(const QFont &base, int height)
{
    QFont font = base;
    font.setPointSizeF(height < kMediumTileFrom  ? kSmallTilePt
                       : height >= kTallTileFrom ? kTallTilePt
                                                 : kMediumTilePt);
    return font;
}

// A black picture of that size with the grid's resolution, as the overlay
// is painted.
inline QImage blankLike(const QWidget &grid, const QSize &size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setDotsPerMeterX(qRound(grid.logicalDpiX() / kMetresPerInch));
    image.setDotsPerMeterY(qRound(grid.logicalDpiY() / kMetresPerInch));
    return image;
}

// Where the lit pixels of a text drawn left-aligned from x lie.
inline QRect textBox(const QWidget &grid, const QFont &font, const QString &text, int x)
{
    const QSize room(600, 60); // more than any title or badge takes
    QImage image = blankLike(grid, QSize(x + room.width(), room.height()));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(QPoint(x, 0), room), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    return litBox(image, image.rect());
}

// The lit boxes of a band, left to right, split where kMarksGap columns
// or more are dark.
inline QVector<QRect> litGroups(const QImage &image, const QRect &band)
{
    QVector<QRect> groups;
    int dark = kMarksGap;
    for (int x = band.left(); x <= band.right(); ++x) {
        const QRect column = litBox(image, QRect(x, band.top(), 1, band.height()));
        if (column.isEmpty()) {
            ++dark;
            continue;
        }
        if (dark >= kMarksGap || groups.isEmpty())
            groups.append(column);
        else
            groups.last() |= column;
        dark = 0;
    }
    return groups;
}

inline QString boxesText(const QVector<QRect> &boxes)
{
    QStringList texts;
    for (const QRect &box : boxes)
        texts.append(boxText(box));
    return texts.join(QStringLiteral("; "));
}

inline bool near(int found, int expected)
{
    return std::abs(found - expected) <= kMarksTolerance;
}

// The lowest line of lit pixels in area: the rows below its last dark row.
inline QRect lastLine(const QImage &image, const QRect &area)
{
    const QRect whole = litBox(image, area);
    int top = whole.bottom();
    while (top > whole.top() &&
           !litBox(image, QRect(whole.left(), top - 1, whole.width(), 1)).isEmpty())
        --top;
    return litBox(image, QRect(QPoint(whole.left(), top), whole.bottomRight()));
}

// A line's last glyph is "…": the right half of its width lit only near the
// baseline, below the middle of every letter.
inline bool endsWithEllipsis(const QImage &image, const QRect &line, int ellipsisWidth)
{
    constexpr qreal kDotsBelow = 0.6; // of the line's height, from its top
    const QRect dots = litBox(
        image, QRect(QPoint(line.right() - ellipsisWidth / 2, line.top()), line.bottomRight()));
    return !dots.isEmpty() && dots.top() >= line.top() + kDotsBelow * line.height();
}

// The text with its blanks and line breaks left out.
inline QString letters(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    return text;
}

} // namespace OverlayPixels
