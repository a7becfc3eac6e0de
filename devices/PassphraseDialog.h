#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

// The file passphrase prompt of the tree file and the device list CSV. When
// a passphrase is being chosen (confirm) it must have kMinLength characters
// and be typed twice; when it is asked for, any non-empty text will do. OK
// accepts only a passphrase that passes; otherwise the dialog stays open.
//
// Children by object name, for tests: "passphrase", "confirmation",
// "error" and the button box "buttons".
class PassphraseDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMinLength = 6;

    PassphraseDialog(QWidget *parent, const QString &title, const QString &text, bool confirm);

    QString passphrase() const;

    // Runs a dialog modally. True and *out set when confirmed with OK; false
    // and *out untouched when cancelled.
    static bool ask(QWidget *parent, const QString &title, const QString &text, bool confirm,
                    QString *out);

private:
    void tryAccept();

    bool m_confirm;
    QLineEdit *m_passphrase;
    QLineEdit *m_confirmation;
    QLabel *m_error;
};
