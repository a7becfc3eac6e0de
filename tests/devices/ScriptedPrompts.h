#pragma once

#include "devices/Prompts.h"

#include <QQueue>
#include <QStringList>

#include <functional>
#include <optional>

// Prompts that answer from a script and record what was asked, so that the
// device pages' flows run without a person. An answer missing from the
// script counts as a cancelled dialog.
class ScriptedPrompts : public Prompts {
public:
    struct Shown {
        QString kind; // "passphrase", "save", "folder", "question", "confirm", "information", "warning"
        QWidget *parent = nullptr;
        QString title;
        QString text;
        bool confirm = false;           // passphrase prompts
        QVector<Choice> choices;        // questions
        int defaultChoice = kCancelled; // questions
        QString proposedName;           // file choices
        QString filter;                 // file choices
        QString startFolder;            // folder choices
        bool waitCursor = false;        // a wait cursor was on while it showed
        int value = 0, min = 0, max = 0; // number inputs
    };

    // Scripted answers, taken in order. std::nullopt cancels a passphrase.
    QQueue<std::optional<QString>> passphrases;
    QQueue<QString> saveNames;
    QQueue<QString> folders;
    QQueue<int> answers;
    QQueue<bool> confirmations; // Yes/No questions; a missing answer is No
    // Runs inside each Yes/No question before its answer is taken: what
    // happens while the question is open.
    std::function<void()> whileConfirming;

    QVector<Shown> shown;

    QStringList kinds() const;
    // The shown entries of one kind, in order.
    QVector<Shown> of(const QString &kind) const;

    bool askPassphrase(QWidget *parent, const QString &title, const QString &text, bool confirm,
                       QString *out) override;
    QString saveFileName(QWidget *parent, const QString &title, const QString &proposedName,
                         const QString &filter) override;
    QString existingDirectory(QWidget *parent, const QString &title,
                              const QString &startFolder) override;
    int question(QWidget *parent, const QString &title, const QString &text,
                 const QVector<Choice> &choices, int defaultChoice) override;
    bool confirm(QWidget *parent, const QString &title, const QString &text) override;
    void information(QWidget *parent, const QString &title, const QString &text) override;
    void warning(QWidget *parent, const QString &title, const QString &text) override;

    // Text and number inputs: answers taken in order, a missing one cancels.
    // Shown as kind "text" (confirm = masked) and "number" (range in min, max,
    // the start value in value).
    QQueue<QString> texts;
    QQueue<int> numbers;
    bool askText(QWidget *parent, const QString &title, const QString &label, bool masked,
                 QString *out) override;
    bool askNumber(QWidget *parent, const QString &title, const QString &label, int value, int min,
                   int max, int *out) override;

    // Yes/No questions without a default (kind "yesno"): answers taken in
    // order, a missing one is No.
    QQueue<bool> yesNo;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;

    // File choices to open (kind "open", start folder in startFolder):
    // answers taken in order, a missing one chooses nothing.
    QQueue<QString> openNames;
    QString openFileName(QWidget *parent, const QString &title, const QString &startFolder,
                         const QString &filter) override;

private:
    Shown record(const QString &kind, QWidget *parent, const QString &title,
                 const QString &text) const;
};
