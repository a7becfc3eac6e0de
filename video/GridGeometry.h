#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVector>

// Turns a layout's cells (grid units) into widget pixels. Integer arithmetic
// with truncating division, so neighbouring cells neither overlap nor leave
// gaps and no cell reaches past the widget. Pure functions; any thread.
namespace GridGeometry {

// One cell of a layout of cols x rows units in a widget of the given size.
QRect cellRect(const QRect &units, int cols, int rows, const QSize &widget);

// Tile index's rectangle: with a maximized tile (maximized >= 0) that tile
// gets the whole widget and every other index an invalid rectangle; otherwise
// cellRect of its cell, invalid for an index outside cells.
QRect tileRect(const QVector<QRect> &cells, int cols, int rows, int maximized, const QSize &widget,
               int index);

// The first tile, in index order, whose rectangle contains pos (edges
// included); -1 when none does.
int tileAt(const QVector<QRect> &cells, int cols, int rows, int maximized, const QSize &widget,
           const QPoint &pos);

} // namespace GridGeometry
