#pragma once

#include <QDialog>
#include <QString>

class DeviceStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The modal login, also used as the administrator confirmation (adminOnly):
// pick a user, type the password. After an accepted run the caller reads
// user and role. From the third wrong password on, the dialog locks itself
// for failures x 2 s; the count lives as long as the dialog.
//
// GUI thread only. The registry is not owned and must outlive the dialog. The
// child widgets and the lock-out timer carry object names ("LoginUser",
// "LoginPassword", "LoginError", "LoginCancel", "LoginLockTimer") so tests can
// drive them. Choosing another user clears the password and the error shown
// for the previous one; the failures still count. The dialog is at least as
// wide as its title needs.
class LoginDialog : public QDialog {
    Q_OBJECT

public:
    LoginDialog(DeviceStore *store, const QString &title, bool adminOnly,
                QWidget *parent = nullptr);

    // Closes the dialog only when the password is right; otherwise counts a
    // failure, shows the error and, from the third failure, locks the dialog.
    void accept() override;
    // The lock's dialog, which only a login leaves: no "Отмена" is offered.
    void hideCancel();

    QString user; // who logged in; empty until an accepted login
    QString role; // that user's role

private:
    void addUserEntries();
    void userChosen();
    void rejectAttempt();
    void unlock();

    DeviceStore *m_store;
    bool m_adminOnly;
    QComboBox *m_userBox;
    QLineEdit *m_password;
    QLabel *m_error;
    QPushButton *m_cancel;
    int m_failures = 0;
    QTimer *m_lockTimer;
};
