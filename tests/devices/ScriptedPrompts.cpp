#include "devices/ScriptedPrompts.h"

#include <QApplication>

QStringList ScriptedPrompts::kinds() const
{
    QStringList list;
    for (const Shown &s : shown)
        list.append(s.kind);
    return list;
}

QVector<ScriptedPrompts::Shown> ScriptedPrompts::of(const QString &kind) const
{
    QVector<Shown> list;
    for (const Shown &s : shown) {
        if (s.kind == kind)
            list.append(s);
    }
    return list;
}

ScriptedPrompts::Shown ScriptedPrompts::record(const QString &kind, QWidget *parent,
                                               const QString &title, const QString &text) const
{
    Shown s;
    s.kind = kind;
    s.parent = parent;
    s.title = title;
    s.text = text;
    s.waitCursor = QApplication::overrideCursor() != nullptr;
    return s;
}

bool ScriptedPrompts::askPassphrase(QWidget *parent, const QString &title, const QString &text,
                                    bool confirm, QString *out)
{
    Shown s = record(QStringLiteral("passphrase"), parent, title, text);
    s.confirm = confirm;
    shown.append(s);
    const std::optional<QString> answer =
        passphrases.isEmpty() ? std::nullopt : passphrases.dequeue();
    if (!answer)
        return false;
    *out = *answer;
    return true;
}

QString ScriptedPrompts::saveFileName(QWidget *parent, const QString &title,
                                      const QString &proposedName, const QString &filter)
{
    Shown s = record(QStringLiteral("save"), parent, title, QString());
    s.proposedName = proposedName;
    s.filter = filter;
    shown.append(s);
    return saveNames.isEmpty() ? QString() : saveNames.dequeue();
}

QString ScriptedPrompts::existingDirectory(QWidget *parent, const QString &title,
                                           const QString &startFolder)
{
    Shown s = record(QStringLiteral("folder"), parent, title, QString());
    s.startFolder = startFolder;
    shown.append(s);
    return folders.isEmpty() ? QString() : folders.dequeue();
}

int ScriptedPrompts::question(QWidget *parent, const QString &title, const QString &text,
                              const QVector<Choice> &choices, int defaultChoice)
{
    Shown s = record(QStringLiteral("question"), parent, title, text);
    s.choices = choices;
    s.defaultChoice = defaultChoice;
    shown.append(s);
    return answers.isEmpty() ? kCancelled : answers.dequeue();
}

bool ScriptedPrompts::confirm(QWidget *parent, const QString &title, const QString &text)
{
    shown.append(record(QStringLiteral("confirm"), parent, title, text));
    if (whileConfirming)
        whileConfirming();
    return !confirmations.isEmpty() && confirmations.dequeue();
}

void ScriptedPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    shown.append(record(QStringLiteral("information"), parent, title, text));
}

void ScriptedPrompts::warning(QWidget *parent, const QString &title, const QString &text)
{
    shown.append(record(QStringLiteral("warning"), parent, title, text));
}

// Text and number inputs.

bool ScriptedPrompts::askText(QWidget *parent, const QString &title, const QString &label,
                              bool masked, QString *out)
{
    Shown s = record(QStringLiteral("text"), parent, title, label);
    s.confirm = masked;
    shown.append(s);
    if (texts.isEmpty())
        return false;
    *out = texts.dequeue();
    return true;
}

bool ScriptedPrompts::askNumber(QWidget *parent, const QString &title, const QString &label,
                                int value, int min, int max, int *out)
{
    Shown s = record(QStringLiteral("number"), parent, title, label);
    s.value = value;
    s.min = min;
    s.max = max;
    shown.append(s);
    if (numbers.isEmpty())
        return false;
    *out = qBound(min, numbers.dequeue(), max);
    return true;
}

bool ScriptedPrompts::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    shown.append(record(QStringLiteral("yesno"), parent, title, text));
    return !yesNo.isEmpty() && yesNo.dequeue();
}

QString ScriptedPrompts::openFileName(QWidget *parent, const QString &title,
                                      const QString &startFolder, const QString &filter)
{
    Shown s = record(QStringLiteral("open"), parent, title, QString());
    s.startFolder = startFolder;
    s.filter = filter;
    shown.append(s);
    return openNames.isEmpty() ? QString() : openNames.dequeue();
}
