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

} // namespace ColumnWidths
