#pragma once

#include <QRect>
#include <QString>
#include <QVector>

// A grid layout: equal columns and rows, and an ordered list of cells in grid
// units. Cell order is tile order, so it decides which tile comes first and
// how a view's per-cell lists line up. Nothing here draws.
struct LayoutTemplate {
    QString name;
    int cols = 1;
    int rows = 1;
    QVector<QRect> cells; // left column, top row, width, height

    // A plain grid of 1x1 cells, row by row; no cells when cols or rows < 1.
    static LayoutTemplate grid(const QString &name, int cols, int rows);
    // The 14 built-in layouts in menu order, built on first use.
    static const QVector<LayoutTemplate> &presets();
    // A preset by exact name, else "CxR" with both in 1..16 as a plain grid
    // under that name, else the 4x4 grid. Never fails.
    static LayoutTemplate byName(const QString &name);
};
