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

} // namespace NumberText
