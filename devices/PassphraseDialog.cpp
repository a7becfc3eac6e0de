#include "devices/PassphraseDialog.h"

#include "core/SmallDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

constexpr int kMinWidth = 420;
const QString kErrorStyle = QStringLiteral("color:#e74c3c");

} // namespace

PassphraseDialog::PassphraseDialog(QWidget *parent, const QString &title, const QString &text,
                                   bool confirm)
    : QDialog(parent), m_confirm(confirm), m_passphrase(new QLineEdit(this)),
      m_confirmation(new QLineEdit(this)), m_error(new QLabel(this))
{
    setWindowTitle(title);
    setMinimumWidth(kMinWidth);

    auto *layout = new QVBoxLayout(this);
    auto *textLabel = new QLabel(text, this);
    textLabel->setWordWrap(true);
    layout->addWidget(textLabel);

    auto *form = new QFormLayout;
    m_passphrase->setObjectName(QStringLiteral("passphrase"));
    m_passphrase->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Пароль файла:"), m_passphrase);
    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    m_confirmation->setEchoMode(QLineEdit::Password);
    if (confirm)
        form->addRow(tr("Ещё раз:"), m_confirmation);
    else
        m_confirmation->hide();
    layout->addLayout(form);

    m_error->setObjectName(QStringLiteral("error"));
    m_error->setStyleSheet(kErrorStyle);
    layout->addWidget(m_error);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PassphraseDialog::tryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    SmallDialogs::fitTitle(this);
}

QString PassphraseDialog::passphrase() const
{
    return m_passphrase->text();
}

void PassphraseDialog::tryAccept()
{
    const QString text = m_passphrase->text();
    if (m_confirm) {
        if (text.size() < kMinLength) {
            m_error->setText(tr("Не короче 6 символов"));
            return;
        }
        if (m_confirmation->text() != text) {
            m_error->setText(tr("Пароли не совпадают"));
            return;
        }
    }
    // An empty field keeps the prompt open without a message.
    if (!text.isEmpty())
        accept();
}

bool PassphraseDialog::ask(QWidget *parent, const QString &title, const QString &text, bool confirm,
                           QString *out)
{
    PassphraseDialog dialog(parent, title, text, confirm);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *out = dialog.passphrase();
    return true;
}
