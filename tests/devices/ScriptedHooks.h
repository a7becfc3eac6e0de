#pragma once

#include "devices/DeviceDialog.h"

#include <QQueue>
#include <QStringList>

// The device dialog's question and warning boxes, scripted: questions are
// answered from answers in order (No when none is left), and every box is
// recorded as "title|text".
struct ScriptedHooks {
    QQueue<bool> answers;
    QStringList questions;
    QStringList warnings;

    void attach(DeviceDialog &dialog)
    {
        dialog.hooks.askYesNo = [this](QWidget *, const QString &title, const QString &text) {
            questions.append(title + QLatin1Char('|') + text);
            return !answers.isEmpty() && answers.dequeue();
        };
        dialog.hooks.warn = [this](QWidget *, const QString &title, const QString &text) {
            warnings.append(title + QLatin1Char('|') + text);
        };
    }

    void clear()
    {
        answers.clear();
        questions.clear();
        warnings.clear();
    }
};
