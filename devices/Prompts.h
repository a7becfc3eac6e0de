#pragma once

#include <QMessageBox>
#include <QString>
#include <QVector>

class QWidget;

// The modal questions, passphrase entry, file choice and messages of the
// device pages, behind one interface so that the flows around them run in
// tests without a person. DialogPrompts is the real one. GUI thread only;
// every call returns when the operator has answered.
class Prompts {
public:
    // A button of a question, in the order given.
    struct Choice {
        QString text;
        QMessageBox::ButtonRole role = QMessageBox::ActionRole;
    };

    // The answer of a question that was cancelled or closed.
    static constexpr int kCancelled = -1;

    virtual ~Prompts() = default;

    // The file passphrase prompt. With confirm the passphrase is typed twice
    // and must be long enough. True and *out set when confirmed with OK;
    // false and *out untouched when cancelled.
    virtual bool askPassphrase(QWidget *parent, const QString &title, const QString &text,
                               bool confirm, QString *out) = 0;

    // The chosen path; empty when the operator chose none.
    virtual QString saveFileName(QWidget *parent, const QString &title, const QString &proposedName,
                                 const QString &filter) = 0;

    // The chosen folder, starting at startFolder; empty when none was chosen.
    virtual QString existingDirectory(QWidget *parent, const QString &title,
                                      const QString &startFolder) = 0;

    // A question with the given buttons, then the standard Cancel button.
    // Returns the index of the chosen button in choices, or kCancelled.
    virtual int question(QWidget *parent, const QString &title, const QString &text,
                         const QVector<Choice> &choices, int defaultChoice) = 0;

    // A Yes/No question whose Yes is the destructive answer: No is the
    // default button, and Escape or closing the box answer No, so Enter
    // never confirms. True only for Yes.
    virtual bool confirm(QWidget *parent, const QString &title, const QString &text) = 0;

    // A Yes/No question with no default button: Enter answers neither, and
    // Escape or closing the box answer No. True only for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;

    virtual void information(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;

    // Text and number inputs of the settings window's recording page.
    // A line of text, shown as dots when masked, starting empty. True and
    // *out set when confirmed with OK; false and *out untouched when cancelled.
    virtual bool askText(QWidget *parent, const QString &title, const QString &label, bool masked,
                         QString *out) = 0;
    // A whole number in min..max (step 1) starting at value. True and *out
    // set when confirmed with OK; false and *out untouched when cancelled.
    virtual bool askNumber(QWidget *parent, const QString &title, const QString &label, int value,
                           int min, int max, int *out) = 0;

    // The file to open, chosen among the filters (";;"-separated) from
    // startFolder (empty: the dialog's own); empty when none was chosen.
    virtual QString openFileName(QWidget *parent, const QString &title,
                                 const QString &startFolder, const QString &filter) = 0;
};
