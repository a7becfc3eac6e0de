#include "devices/DialogPrompts.h"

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
    box.exec();
    // Escape and the close button report the Cancel button or none at all.
    const int index = int(buttons.indexOf(box.clickedButton()));
    return index < 0 ? kCancelled : index;
}

void DialogPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

void DialogPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::warning(parent, title, text);
}
