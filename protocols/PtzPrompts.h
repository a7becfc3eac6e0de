#pragma once

#include <QString>

class QWidget;

// The dialogs of storing a preset in the PTZ panel, behind one interface so
// that the panel's flow runs in tests without a person. PtzDialogPrompts is
// the real one. GUI thread only; every call returns when the operator has
// answered.
class PtzPrompts {
public:
    virtual ~PtzPrompts() = default;

    // An integer from min to max starting at value; false when cancelled.
    virtual bool askNumber(QWidget *parent, const QString &title, const QString &label, int value,
                           int min, int max, int *out) = 0;
    // A line of text starting empty; false when cancelled.
    virtual bool askText(QWidget *parent, const QString &title, const QString &label,
                         QString *out) = 0;
    // A yes/no question; true only for yes.
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;
};
