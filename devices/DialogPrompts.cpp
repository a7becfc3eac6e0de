#include "devices/DialogPrompts.h"

#include "core/SmallDialogs.h"
#include "core/YesNoBox.h"
#include "devices/PassphraseDialog.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QPushButton>

bool DialogPrompts::askPassphrase(QWidget *parent, const QString &title, const QString &text,
                                  bool confirm, QString *out)
{
    return PassphraseDialog::ask(parent, title, text, confirm, out);
}

QString DialogPrompts::saveFileName(QWidget *parent, const QString &title,
                                    const QString &proposedName, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, title, proposedName, filter);
}

QString DialogPrompts::existingDirectory(QWidget *parent, const QString &title,
                                         const QString &startFolder)
{
    return QFileDialog::getExistingDirectory(parent, title, startFolder,
                                             QFileDialog::ShowDirsOnly);
}

int DialogPrompts::question(QWidget *parent, const QString &title, const QString &text,
                            const QVector<Choice> &choices, int defaultChoice)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    QVector<QAbstractButton *> buttons;
    for (const Choice &choice : choices)
        buttons.append(box.addButton(choice.text, choice.role));
    box.addButton(QMessageBox::Cancel);
    if (defaultChoice >= 0 && defaultChoice < buttons.size())
        box.setDefaultButton(qobject_cast<QPushButton *>(buttons.at(defaultChoice)));
    SmallDialogs::fitTitle(&box);
    box.exec();
    // Escape and the close button report the Cancel button or none at all.
    const int index = int(buttons.indexOf(box.clickedButton()));
    return index < 0 ? kCancelled : index;
}

bool DialogPrompts::confirm(QWidget *parent, const QString &title, const QString &text)
{
    return YesNoBox::ask(parent, title, text, YesNoBox::Default::No);
}

bool DialogPrompts::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    return YesNoBox::ask(parent, title, text, YesNoBox::Default::None);
}

void DialogPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    SmallDialogs::message(QMessageBox::Information, parent, title, text);
}

void DialogPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    SmallDialogs::message(QMessageBox::Warning, parent, title, text);
}

// Inputs of the settings window's recording page.

bool DialogPrompts::askText(QWidget *parent, const QString &title, const QString &label,
                            bool masked, QString *out)
{
    return SmallDialogs::askText(parent, title, label, QString(), masked, out);
}

bool DialogPrompts::askNumber(QWidget *parent, const QString &title, const QString &label,
                              int value, int min, int max, int *out)
{
    return SmallDialogs::askNumber(parent, title, label, value, min, max, out);
}

QString DialogPrompts::openFileName(QWidget *parent, const QString &title,
                                    const QString &startFolder, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, title, startFolder, filter);
}
