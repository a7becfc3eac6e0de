#include "core/NumberText.h"

#include <QLocale>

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

} // namespace NumberText
