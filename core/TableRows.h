#pragma once

class QTableView;

// Heights of tables that share a page with others: a table keeps room for a
// few rows however the page is squeezed, so that its rows never shrink to
// one line the operator must scroll through. GUI thread; after the header
// labels and the row height are set.
namespace TableRows {

// The least height that shows the header and rows rows of the default
// height inside the frame.
int heightFor(const QTableView *table, int rows);
void setMinimumRows(QTableView *table, int rows);

} // namespace TableRows
