#include "protocols/PtzDialogPrompts.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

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

bool PtzDialogPrompts::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}
