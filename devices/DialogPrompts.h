#pragma once

#include "devices/Prompts.h"

// Prompts as the operator sees them: QMessageBox, QFileDialog and the
// PassphraseDialog, each run modally with the given parent (null: a
// top-level window, as at start-up).
class DialogPrompts : public Prompts {
public:
    bool askPassphrase(QWidget *parent, const QString &title, const QString &text, bool confirm,
                       QString *out) override;
    QString saveFileName(QWidget *parent, const QString &title, const QString &proposedName,
                         const QString &filter) override;
    QString existingDirectory(QWidget *parent, const QString &title,
                              const QString &startFolder) override;
    int question(QWidget *parent, const QString &title, const QString &text,
                 const QVector<Choice> &choices, int defaultChoice) override;
    bool confirm(QWidget *parent, const QString &title, const QString &text) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;

    // Inputs of the settings window's recording page (QInputDialog).
    bool askText(QWidget *parent, const QString &title, const QString &label, bool masked,
                 QString *out) override;
    bool askNumber(QWidget *parent, const QString &title, const QString &label, int value, int min,
                   int max, int *out) override;

    QString openFileName(QWidget *parent, const QString &title, const QString &startFolder,
                         const QString &filter) override;
};
