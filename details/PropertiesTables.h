#pragma once

#include "details/DeviceDetails.h"

#include <QColor>
#include <QString>
#include <QStringList>

class QTableWidget;
class QTableWidgetItem;
class QWidget;

// The table pieces of the properties window and the one alias rule that its
// in-place edit and the channel name prompt share. GUI thread only.
namespace PropertiesTables {

// Item data of the channel table: the channel number on the alias cell, the
// device-reported format's text and the format itself (a StreamFormat) on
// the two stream cells.
constexpr int kChannelRole = Qt::UserRole + 1;
constexpr int kReportedRole = Qt::UserRole + 2;
constexpr int kClaimedRole = Qt::UserRole + 3;
constexpr int kMainColumn = 5;
constexpr int kSubColumn = 6;

// A read-only table: one column per header, rows of 26 px selected whole,
// alternating colours, no grid, no word wrap, last column stretched.
QTableWidget *makeTable(const QStringList &headers, QWidget *parent);
// A read-only item whose tooltip repeats its text.
QTableWidgetItem *cell(const QString &text);
// A label in the muted colour and a value (in colour when it is valid).
void addRow(QTableWidget *table, const QString &label, const QString &value,
            const QColor &colour = QColor());
// A bold accent-coloured title across both columns.
void addSection(QTableWidget *table, const QString &title);
void addRows(QTableWidget *table, const QString &title, const DetailRows &rows);

// The alias to store for what the user entered: none when it is the
// device's own name (blanks ignored), else the text as entered.
QString aliasFor(const QString &entered, const QString &reportedName);

} // namespace PropertiesTables
