#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// One line of a text table (device lists and camera tables alike) split into
// its fields. Pure functions; reentrant.

// A tab when the line holds more tabs than commas and than semicolons (a
// spreadsheet's text and Unicode text formats); else "," when it holds more
// commas than semicolons, else ";".
QChar csvSeparator(const QString &firstLine);

// Splits at the separator outside double quotes. A double quote opens quotes
// anywhere in a field and is dropped; inside quotes a doubled quote is one
// quote and a single one closes them. An unclosed quote keeps the rest of
// the line in its field, and sets *unclosed when given. Always at least one
// field; a separator at the end gives a last empty field. Fields are not
// trimmed.
QStringList csvSplit(const QString &line, QChar separator, bool *unclosed = nullptr);
