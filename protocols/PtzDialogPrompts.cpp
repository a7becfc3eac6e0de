#include "protocols/PtzDialogPrompts.h"

#include "core/YesNoBox.h"

#include <QInputDialog>
#include <QLineEdit>

bool PtzDialogPrompts::askNumber(QWidget *parent, const QString &title, const QString &label,
                                 int value, int min, int max, int *out)
{
    bool ok = false;
    const int number = QInputDialog::getInt(parent, title, label, value, min, max, 1, &ok);
    if (ok)
        *out = number;
    return ok;
}

bool PtzDialogPrompts::askText(QWidget *parent, const QString &title, const QString &label,
                               QString *out)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &ok);
    if (ok)
        *out = text;
    return ok;
}

// The one question overwrites a stored preset: No is the default.
bool PtzDialogPrompts::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return YesNoBox::ask(parent, title, text, YesNoBox::Default::No);
}
