#include "video/GridGeometry.h"

namespace GridGeometry {

QRect cellRect(const QRect &units, int cols, int rows, const QSize &widget)
{
    if (cols < 1 || rows < 1)
        return QRect();
    const qint64 w = widget.width();
    const qint64 h = widget.height();
    const int left = int(w * units.left() / cols);
    const int top = int(h * units.top() / rows);
    const int right = int(w * (units.right() + 1) / cols) - 1;
    const int bottom = int(h * (units.bottom() + 1) / rows) - 1;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QRect tileRect(const QVector<QRect> &cells, int cols, int rows, int maximized, const QSize &widget,
               int index)
{
    if (maximized >= 0) {
        if (index != maximized)
            return QRect();
        return QRect(QPoint(0, 0), QPoint(widget.width() - 1, widget.height() - 1));
    }
    if (index < 0 || index >= cells.size())
        return QRect();
    return cellRect(cells.at(index), cols, rows, widget);
}

int tileAt(const QVector<QRect> &cells, int cols, int rows, int maximized, const QSize &widget,
           const QPoint &pos)
{
    for (int i = 0; i < cells.size(); ++i) {
        if (tileRect(cells, cols, rows, maximized, widget, i).contains(pos))
            return i;
    }
    return -1;
}

} // namespace GridGeometry
