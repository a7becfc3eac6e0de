#pragma once

#include <QString>

// Numbers with a fraction as the operator reads them (sizes, rates, speeds):
// the Russian decimal comma and no group separators ("9,4", "1250,5"),
// whatever the process's default locale. Not for logs, file names, JSON,
// addresses or library options, which keep the point. Any thread.
namespace NumberText {

// Fixed notation with exactly `decimals` digits after the comma.
QString fixed(double value, int decimals);
// At most `digits` significant digits, trailing zeros dropped ("25", "12,5").
QString significant(double value, int digits);
// A size: whole kilobytes below a megabyte (anything at all at least
// "1 КБ"), megabytes with one decimal below 10 and whole ones below a
// thousand, then gigabytes with one decimal. Each unit is chosen by the
// number as it will be rounded, so that 999.96 KB reads "1,0 МБ" rather
// than "1000 КБ". perKilo: 1000 for files, 1024 for memory.
QString size(double bytes, double perKilo);

} // namespace NumberText
