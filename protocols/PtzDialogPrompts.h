#pragma once

#include "protocols/PtzPrompts.h"

// The PTZ panel's prompts as Qt's standard modal dialogs.
class PtzDialogPrompts : public PtzPrompts {
public:
    bool askNumber(QWidget *parent, const QString &title, const QString &label, int value, int min,
                   int max, int *out) override;
    bool askText(QWidget *parent, const QString &title, const QString &label,
                 QString *out) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;
};
