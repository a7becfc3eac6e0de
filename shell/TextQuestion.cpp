#include "shell/TextQuestion.h"

#include <QInputDialog>
#include <QLineEdit>

namespace TextQuestion {

bool ask(const Answer &answer, QWidget *parent, const QString &title, const QString &label,
         const QString &proposed, QString *out)
{
    if (answer)
        return answer(parent, title, label, proposed, out);
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, proposed, &ok);
    if (ok)
        *out = text;
    return ok;
}

} // namespace TextQuestion
