#include "shell/TextQuestion.h"

#include "core/SmallDialogs.h"

namespace TextQuestion {

bool ask(const Answer &answer, QWidget *parent, const QString &title, const QString &label,
         const QString &proposed, QString *out)
{
    if (answer)
        return answer(parent, title, label, proposed, out);
    return SmallDialogs::askText(parent, title, label, proposed, false, out);
}

} // namespace TextQuestion
