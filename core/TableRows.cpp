#include "core/TableRows.h"

#include <QHeaderView>
#include <QTableView>

namespace TableRows {

int heightFor(const QTableView *table, int rows)
{
    const QHeaderView *header = table->horizontalHeader();
    const int headerHeight = header->isHidden() ? 0 : header->sizeHint().height();
    return headerHeight + rows * table->verticalHeader()->defaultSectionSize() +
           2 * table->frameWidth();
}

void setMinimumRows(QTableView *table, int rows)
{
    table->setMinimumHeight(heightFor(table, rows));
}

} // namespace TableRows
