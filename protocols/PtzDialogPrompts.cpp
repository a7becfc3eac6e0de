#include "protocols/PtzDialogPrompts.h"

#include "core/SmallDialogs.h"
#include "core/YesNoBox.h"

bool PtzDialogPrompts::askNumber(QWidget *parent, const QString &title, const QString &label,
                                 int value, int min, int max, int *out)
{
    return SmallDialogs::askNumber(parent, title, label, value, min, max, out);
}

bool PtzDialogPrompts::askText(QWidget *parent, const QString &title, const QString &label,
                               QString *out)
{
    return SmallDialogs::askText(parent, title, label, QString(), false, out);
}

// The one question overwrites a stored preset: No is the default.
bool PtzDialogPrompts::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return YesNoBox::ask(parent, title, text, YesNoBox::Default::No);
}
