#include "core/ColumnWidths.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace ColumnWidths {

void setAtLeastHeader(QTableView *table, int column, int width)
{
    table->setColumnWidth(column,
                          std::max(width, table->horizontalHeader()->sectionSizeHint(column)));
}

void growToContents(QTableView *table, int column)
{
    const int width = table->columnWidth(column);
    table->resizeColumnToContents(column);
    if (table->columnWidth(column) < width)
        table->setColumnWidth(column, width);
}

} // namespace ColumnWidths
