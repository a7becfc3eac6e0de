#pragma once

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>

// The box around every pixel of area that is at least lit bright in some
// channel: what was drawn on a dark background (texts, icons).
inline QRect litBox(const QImage &image, const QRect &area, int lit)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({c.red(), c.green(), c.blue()}) >= lit)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}
