#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QLineEdit;

// Asks a new user's name, role and password, or a new password. "Сохранить"
// checks the name and the password and keeps the dialog open on a refusal;
// the warnings go through the given callback (title, text).
class UserDialog : public QDialog {
    Q_OBJECT

public:
    using Warn = std::function<void(const QString &title, const QString &text)>;

    UserDialog(const QString &title, bool showName, bool showRole, QWidget *parent, Warn warn);

    QString name() const;
    QString role() const;
    QString password() const;
    // Makes the administrator entry current.
    void chooseAdmin();

    void accept() override;

private:
    QLineEdit *nameEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    QLineEdit *repeatEdit = nullptr;
    QComboBox *roleCombo = nullptr;
    Warn warn;
};
