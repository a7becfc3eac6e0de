#include "details/PropertiesTables.h"

#include "core/Theme.h"

#include <QHeaderView>
#include <QTableWidget>

namespace PropertiesTables {

namespace {

constexpr int kRowHeight = 26;
constexpr int kBoldWeight = 75;

} // namespace

QTableWidget *makeTable(const QStringList &headers, QWidget *parent)
{
    auto *table = new QTableWidget(0, headers.size(), parent);
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->horizontalHeader()->setHighlightSections(false);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setToolTip(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

void addRow(QTableWidget *table, const QString &label, const QString &value, const QColor &colour)
{
    const int row = table->rowCount();
    table->insertRow(row);
    QTableWidgetItem *labelItem = cell(label);
    labelItem->setForeground(Theme::kTextDim);
    table->setItem(row, 0, labelItem);
    QTableWidgetItem *valueItem = cell(value);
    if (colour.isValid())
        valueItem->setForeground(colour);
    table->setItem(row, 1, valueItem);
}

void addSection(QTableWidget *table, const QString &title)
{
    const int row = table->rowCount();
    table->insertRow(row);
    QTableWidgetItem *item = cell(title);
    QFont font = item->font();
    font.setWeight(kBoldWeight);
    item->setFont(font);
    item->setForeground(Theme::kAccent);
    table->setItem(row, 0, item);
    table->setSpan(row, 0, 1, 2);
}

void addRows(QTableWidget *table, const QString &title, const DetailRows &rows)
{
    addSection(table, title);
    for (const auto &row : rows)
        addRow(table, row.first, row.second);
}

QString aliasFor(const QString &entered, const QString &reportedName)
{
    return entered.trimmed() == reportedName.trimmed() ? QString() : entered;
}

} // namespace PropertiesTables
