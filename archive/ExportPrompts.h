#pragma once

#include <QString>

class QWidget;

// The export dialog's message box and folder choice, behind one interface so
// that the dialog runs in tests without a person. The dialog makes the real
// one when it is given none. GUI thread only; every call returns when the
// operator has answered.
class ExportPrompts {
public:
    virtual ~ExportPrompts() = default;

    // The chosen folder, starting at startFolder; empty when none was chosen.
    virtual QString existingDirectory(QWidget *parent, const QString &title,
                                      const QString &startFolder) = 0;
    virtual void warning(QWidget *parent, const QString &title, const QString &text) = 0;
};
