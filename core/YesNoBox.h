#pragma once

#include <QString>

class QWidget;

// The program's Yes/No question box: the buttons read "Да" and "Нет" (also
// without the framework's catalogue), and Escape or closing the box answer
// No. A question whose Yes destroys or overwrites something has No as its
// default button, so Enter never confirms it. GUI thread; modal.
namespace YesNoBox {

enum class Default {
    No,  // Enter answers No
    None // Enter answers neither
};

// True only for Yes.
bool ask(QWidget *parent, const QString &title, const QString &text, Default answer);

} // namespace YesNoBox
