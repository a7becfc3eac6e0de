#include "core/LayoutTemplate.h"

#include <QStringList>

namespace {

constexpr int kMaxGridSide = 16;

LayoutTemplate irregular(const QString &name, int cols, int rows, const QVector<QRect> &cells)
{
    LayoutTemplate layout;
    layout.name = name;
    layout.cols = cols;
    layout.rows = rows;
    layout.cells = cells;
    return layout;
}

QVector<LayoutTemplate> buildPresets()
{
    using G = LayoutTemplate;
    return {
        G::grid(QStringLiteral("1x1"), 1, 1),
        G::grid(QStringLiteral("2x2"), 2, 2),
        irregular(QStringLiteral("1+5"), 3, 3,
                  {{0, 0, 2, 2}, {2, 0, 1, 1}, {2, 1, 1, 1}, {0, 2, 1, 1}, {1, 2, 1, 1},
                   {2, 2, 1, 1}}),
        irregular(QStringLiteral("1+7"), 4, 4,
                  {{0, 0, 3, 3}, {3, 0, 1, 1}, {3, 1, 1, 1}, {3, 2, 1, 1}, {0, 3, 1, 1},
                   {1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}}),
        G::grid(QStringLiteral("3x3"), 3, 3),
        irregular(QStringLiteral("2+8"), 4, 4,
                  {{0, 0, 2, 2}, {2, 0, 2, 2}, {0, 2, 1, 1}, {1, 2, 1, 1}, {2, 2, 1, 1},
                   {3, 2, 1, 1}, {0, 3, 1, 1}, {1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}}),
        // The large centre cell comes first, so it is the first tile filled.
        irregular(QStringLiteral("1+12"), 4, 4,
                  {{1, 1, 2, 2}, {0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}, {3, 0, 1, 1},
                   {0, 1, 1, 1}, {3, 1, 1, 1}, {0, 2, 1, 1}, {3, 2, 1, 1}, {0, 3, 1, 1},
                   {1, 3, 1, 1}, {2, 3, 1, 1}, {3, 3, 1, 1}}),
        G::grid(QStringLiteral("4x4"), 4, 4),
        G::grid(QStringLiteral("5x5"), 5, 5),
        G::grid(QStringLiteral("8x4"), 8, 4),
        G::grid(QStringLiteral("6x6"), 6, 6),
        G::grid(QStringLiteral("7x7"), 7, 7),
        G::grid(QStringLiteral("8x8"), 8, 8),
        G::grid(QStringLiteral("10x10"), 10, 10),
    };
}

} // namespace

LayoutTemplate LayoutTemplate::grid(const QString &name, int cols, int rows)
{
    LayoutTemplate layout;
    layout.name = name;
    layout.cols = cols;
    layout.rows = rows;
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col)
            layout.cells.append(QRect(col, row, 1, 1));
    }
    return layout;
}

const QVector<LayoutTemplate> &LayoutTemplate::presets()
{
    static const QVector<LayoutTemplate> table = buildPresets();
    return table;
}

LayoutTemplate LayoutTemplate::byName(const QString &name)
{
    for (const LayoutTemplate &preset : presets()) {
        if (preset.name == name)
            return preset;
    }
    const QStringList parts = name.split(QLatin1Char('x'));
    if (parts.size() == 2) {
        bool colsOk = false;
        bool rowsOk = false;
        const int cols = parts.at(0).toInt(&colsOk, 10);
        const int rows = parts.at(1).toInt(&rowsOk, 10);
        if (colsOk && rowsOk && cols >= 1 && cols <= kMaxGridSide && rows >= 1 &&
            rows <= kMaxGridSide)
            return grid(name, cols, rows);
    }
    return grid(QStringLiteral("4x4"), 4, 4);
}
