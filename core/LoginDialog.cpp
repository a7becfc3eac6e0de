#include "core/LoginDialog.h"

#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/SmallDialogs.h"
#include "core/Theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int kMinimumWidth = 380;
constexpr int kMarginLeft = 24;
constexpr int kMarginTop = 20;
constexpr int kMarginRight = 24;
constexpr int kMarginBottom = 18;
constexpr int kSpacing = 12;
constexpr int kSpaceAboveForm = 6;
constexpr int kFormHorizontalSpacing = 12;
constexpr int kUserIconSize = 16;

// Lock-out: from this many wrong attempts on, the dialog waits failures x step.
constexpr int kLockOutFrom = 3;
constexpr int kLockOutStepSeconds = 2;
constexpr int kMsPerSecond = 1000;

constexpr char kAdminRole[] = "admin";

} // namespace

LoginDialog::LoginDialog(DeviceStore *store, const QString &title, bool adminOnly, QWidget *parent)
    : QDialog(parent), m_store(store), m_adminOnly(adminOnly)
{
    setWindowTitle(title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(kMinimumWidth);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMarginLeft, kMarginTop, kMarginRight, kMarginBottom);
    layout->setSpacing(kSpacing);

    auto *logo = new QLabel(QStringLiteral("ORV.CAM <b>VIEWER</b>"), this);
    logo->setObjectName(QStringLiteral("Logo"));
    logo->setTextFormat(Qt::RichText);
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo);

    auto *hint = new QLabel(
        adminOnly ? tr("Требуется пароль администратора") : tr("Вход в программу"), this);
    hint->setObjectName(QStringLiteral("Hint"));
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);

    layout->addSpacing(kSpaceAboveForm);

    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(kFormHorizontalSpacing);
    m_userBox = new QComboBox(this);
    m_userBox->setObjectName(QStringLiteral("LoginUser"));
    addUserEntries();
    form->addRow(tr("Пользователь:"), m_userBox);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("LoginPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("Пароль"));
    form->addRow(tr("Пароль:"), m_password);
    layout->addLayout(form);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("LoginError"));
    m_error->setStyleSheet(QStringLiteral("color:%1;").arg(Theme::kDanger.name()));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QDialogButtonBox(this);
    // Named before it joins the box: the box polishes its buttons at once, and
    // the style sheet picks the look by name only at polish time.
    auto *confirm = new QPushButton(adminOnly ? tr("Подтвердить") : tr("Войти"), this);
    confirm->setObjectName(QStringLiteral("Primary"));
    buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
    confirm->setDefault(true);
    m_cancel = buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    m_cancel->setObjectName(QStringLiteral("LoginCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // A child of the dialog, so a pending lock-out dies with it.
    m_lockTimer = new QTimer(this);
    m_lockTimer->setObjectName(QStringLiteral("LoginLockTimer"));
    m_lockTimer->setSingleShot(true);
    connect(m_lockTimer, &QTimer::timeout, this, &LoginDialog::unlock);

    // Connected once the remembered user is chosen.
    connect(m_userBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &LoginDialog::userChosen);

    m_password->setFocus();
    Theme::darkTitleBar(this);
    // "Программа заблокирована" with the program's name after it is wider
    // than the form.
    SmallDialogs::fitTitle(this);
}

void LoginDialog::hideCancel()
{
    m_cancel->hide();
}

// What was typed and refused was meant for the previous user.
void LoginDialog::userChosen()
{
    m_password->clear();
    m_error->clear();
    m_error->hide();
    m_password->setFocus();
}

void LoginDialog::addUserEntries()
{
    const QIcon userIcon = Theme::icon(QStringLiteral("user"), Theme::kText, kUserIconSize);
    for (const DeviceStore::User &u : m_store->users) {
        if (m_adminOnly && u.role != QLatin1String(kAdminRole))
            continue;
        // One arg() call, so a "%2" inside a user name is not substituted again.
        m_userBox->addItem(userIcon,
                           QStringLiteral("%1  (%2)").arg(u.name, Auth::roleTitle(u.role)), u.name);
    }
    const int remembered = m_userBox->findData(m_store->lastUser);
    if (remembered >= 0)
        m_userBox->setCurrentIndex(remembered);
}

void LoginDialog::accept()
{
    const QString name = m_userBox->currentData().toString();
    const QString password = m_password->text();
    for (const DeviceStore::User &u : m_store->users) {
        if (u.name != name || (m_adminOnly && u.role != QLatin1String(kAdminRole)))
            continue;
        if (!Auth::verify(u, password))
            continue;
        user = u.name;
        role = u.role;
        // An administrator confirmation never changes the remembered user.
        if (!m_adminOnly) {
            m_store->lastUser = u.name;
            m_store->scheduleSave();
        }
        QDialog::accept();
        return;
    }
    rejectAttempt();
}

// The same message for an unknown user and a wrong password: the dialog never
// says which of the two was wrong.
void LoginDialog::rejectAttempt()
{
    ++m_failures;
    m_error->setText(tr("Неверный пароль"));
    m_error->show();
    m_password->selectAll();
    m_password->setFocus();
    if (m_failures < kLockOutFrom)
        return;
    const int seconds = m_failures * kLockOutStepSeconds;
    setEnabled(false);
    m_error->setText(tr("Неверный пароль. Подождите %1 с").arg(seconds));
    m_lockTimer->start(seconds * kMsPerSecond);
}

void LoginDialog::unlock()
{
    setEnabled(true);
    m_password->setFocus();
}
