#pragma once

#include "common/ModalAnswer.h"
#include "settings/UserDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>

// Answers the next user dialog with these texts (name only when the dialog
// asks for one) and the role when given; a refused one is then cancelled.
inline void answerUser(const QString &name, const QString &password, const QString &repeat,
                       const QString &role = QString())
{
    answerNextDialog<UserDialog>([=](UserDialog *dialog) {
        const QList<QLineEdit *> edits = dialog->findChildren<QLineEdit *>();
        int i = 0;
        if (edits.size() == 3)
            edits.at(i++)->setText(name);
        edits.at(i++)->setText(password);
        edits.at(i)->setText(repeat);
        if (auto *roles = dialog->findChild<QComboBox *>(); roles && !role.isEmpty())
            roles->setCurrentIndex(roles->findData(role));
        dialog->accept();
        if (dialog->isVisible())
            dialog->reject();
    });
}
