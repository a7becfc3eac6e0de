#pragma once

#include <QString>
#include <QVector>

// One saved view of a video grid. The per-cell lists follow the cell order of
// the layout.
struct ViewInfo {
    QString id;
    QString name;
    QString layout = QStringLiteral("4x4"); // a LayoutTemplate name
    QVector<QString> cells;  // channel id per cell; empty is a free cell
    QVector<int> streams;    // forced stream per cell: 0 auto, 1 main, 2 sub
};
