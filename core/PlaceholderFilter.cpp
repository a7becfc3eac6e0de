#include "core/PlaceholderFilter.h"

#include "core/Theme.h"

#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace Theme {

PlaceholderFilter::~PlaceholderFilter() = default;

bool PlaceholderFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::PaletteChange ||
        !(qobject_cast<QLineEdit *>(watched) || qobject_cast<QPlainTextEdit *>(watched) ||
          qobject_cast<QTextEdit *>(watched)))
        return false;
    auto *field = static_cast<QWidget *>(watched);
    QPalette palette = field->palette();
    if (palette.color(QPalette::Active, QPalette::PlaceholderText) == kTextDim &&
        palette.color(QPalette::Disabled, QPalette::PlaceholderText) == kDisabled)
        return false; // already so: setting it again would come back here
    palette.setColor(QPalette::Active, QPalette::PlaceholderText, kTextDim);
    palette.setColor(QPalette::Inactive, QPalette::PlaceholderText, kTextDim);
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, kDisabled);
    field->setPalette(palette);
    return false;
}

} // namespace Theme
