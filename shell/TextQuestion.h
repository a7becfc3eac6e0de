#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one-line text question of the view menus and the custom grid. A window
// may be given an answer function instead of the input dialog, so that tests
// run without a person.
namespace TextQuestion {

// True and *out set when confirmed.
using Answer = std::function<bool(QWidget *parent, const QString &title, const QString &label,
                                  const QString &proposed, QString *out)>;

// Asks through answer when it is set, else with the standard input dialog.
bool ask(const Answer &answer, QWidget *parent, const QString &title, const QString &label,
         const QString &proposed, QString *out);

} // namespace TextQuestion
