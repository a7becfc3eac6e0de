#pragma once

#include "core/LoginDialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QtTest>

// Logs in through an open login dialog as a person would: picks the user,
// types the password and confirms. A user missing from the list fails the
// test and cancels the dialog, so a caller that goes on after a cancel does
// not wait on it (the lock screen asks again and still waits).
inline void logInAs(LoginDialog *dialog, const QString &user, const QString &password)
{
    auto *users = dialog->findChild<QComboBox *>(QStringLiteral("LoginUser"));
    auto *passwordEdit = dialog->findChild<QLineEdit *>(QStringLiteral("LoginPassword"));
    const int index = users ? users->findData(user) : -1;
    if (index < 0 || !passwordEdit) {
        dialog->reject();
        QFAIL(qPrintable(QStringLiteral("login dialog cannot log in as %1").arg(user)));
    }
    users->setCurrentIndex(index);
    passwordEdit->setText(password);
    dialog->accept();
}
