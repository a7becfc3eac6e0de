#include "core/NumberText.h"

#include <QLocale>
#include <QObject>

#include <algorithm>
#include <cmath>

namespace {

// Made once: QLocale's const members may be called from any thread.
const QLocale &russian()
{
    static const QLocale locale = [] {
        QLocale made(QLocale::Russian, QLocale::Russia);
        made.setNumberOptions(QLocale::OmitGroupSeparator);
        return made;
    }();
    return locale;
}

// Megabytes below this have one decimal.
constexpr double kTenthsBelow = 10;

} // namespace

namespace NumberText {

QString fixed(double value, int decimals)
{
    return russian().toString(value, 'f', decimals);
}

QString significant(double value, int digits)
{
    return russian().toString(value, 'g', digits);
}

QString size(double bytes, double perKilo)
{
    const double kb = std::max(0.0, bytes) / perKilo;
    const double wholeKb = bytes > 0 ? std::max(1.0, std::round(kb)) : 0.0;
    if (wholeKb < perKilo)
        return QObject::tr("%1 КБ").arg(fixed(wholeKb, 0));
    const double mb = kb / perKilo;
    if (std::round(mb * 10) < kTenthsBelow * 10)
        return QObject::tr("%1 МБ").arg(fixed(mb, 1));
    if (std::round(mb) < perKilo)
        return QObject::tr("%1 МБ").arg(fixed(mb, 0));
    return QObject::tr("%1 ГБ").arg(fixed(mb / perKilo, 1));
}

} // namespace NumberText
