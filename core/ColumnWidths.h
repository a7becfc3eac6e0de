#pragma once

#include <cstddef>

class QTableView;

// Column widths of a table that never cut the header's own words: each
// column gets its designed width, or the width its header section needs
// for its title (text, padding and border as the style sheet draws them)
// when that is more. GUI thread; after the header labels are set.
namespace ColumnWidths {

void setAtLeastHeader(QTableView *table, int column, int width);
// Widens the column to what its header and rows need, never narrows it:
// after the rows are filled, for a column whose texts must read whole.
void growToContents(QTableView *table, int column);

// widths[i] for column i; columns past the array keep theirs.
template <std::size_t N> void setAtLeastHeaders(QTableView *table, const int (&widths)[N])
{
    for (std::size_t column = 0; column < N; ++column)
        setAtLeastHeader(table, int(column), widths[column]);
}

} // namespace ColumnWidths
