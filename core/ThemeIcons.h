#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;
struct LayoutTemplate;

// Icons drawn in code from a name and a colour on a 24-unit grid, so they
// follow the theme colours and stay sharp at any size. Names are matched
// exactly (case-sensitive); a name not in the set draws nothing, without
// error. Include "core/Theme.h" rather than this file. GUI thread only.
namespace Theme {

// The icon scaled into the rectangle; the painter's state is left as it was.
void paintIcon(QPainter &painter, const QString &name, const QColor &colour, const QRectF &target);

// Pixmaps at size and twice the size, each for the Normal (colour), Disabled
// (grey) and Active (white, under the mouse) modes.
QIcon icon(const QString &name, const QColor &colour, int size);

// A preview of a grid layout: its cells filled in the text colour (white
// for Active), at size and twice the size.
QIcon layoutIcon(const LayoutTemplate &layout, int size);

} // namespace Theme
