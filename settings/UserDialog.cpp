// The dialog that asks a user's name, role and password.

#include "settings/UserDialog.h"

#include "core/Auth.h"
#include "core/SmallDialogs.h"
#include "core/Theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kMinWidth = 360;
constexpr int kMinPasswordLength = 4;
const QString kOperator = QStringLiteral("operator");
const QString kAdmin = QStringLiteral("admin");

} // namespace

UserDialog::UserDialog(const QString &title, bool showName, bool showRole, QWidget *parent,
                       Warn warn)
    : QDialog(parent), warn(std::move(warn))
{
    setWindowTitle(title);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(kMinWidth);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (showName) {
        nameEdit = new QLineEdit(this);
        form->addRow(tr("Имя:"), nameEdit);
    }
    if (showRole) {
        roleCombo = new QComboBox(this);
        roleCombo->addItem(Auth::roleTitle(kOperator), kOperator);
        roleCombo->addItem(Auth::roleTitle(kAdmin), kAdmin);
        form->addRow(tr("Роль:"), roleCombo);
    }
    passwordEdit = new QLineEdit(this);
    passwordEdit->setEchoMode(QLineEdit::Password);
    repeatEdit = new QLineEdit(this);
    repeatEdit->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Пароль:"), passwordEdit);
    form->addRow(tr("Повтор пароля:"), repeatEdit);
    layout->addLayout(form);

    if (showRole) {
        auto *hint = new QLabel(tr("Оператор: только просмотр, снимки и ручная запись.\n"
                                   "Администратор: устройства, настройки, пользователи."),
                                this);
        hint->setObjectName(QStringLiteral("Hint"));
        layout->addWidget(hint);
    }

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(tr("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("Primary"));
    save->setDefault(true);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &UserDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    SmallDialogs::fitTitle(this);
    Theme::darkTitleBar(this);
}

QString UserDialog::name() const
{
    return nameEdit ? nameEdit->text().trimmed() : QString();
}

QString UserDialog::role() const
{
    return roleCombo ? roleCombo->currentData().toString() : QString();
}

QString UserDialog::password() const
{
    return passwordEdit->text();
}

void UserDialog::chooseAdmin()
{
    if (roleCombo)
        roleCombo->setCurrentIndex(roleCombo->findData(kAdmin));
}

void UserDialog::accept()
{
    if (nameEdit && name().isEmpty()) {
        warn(windowTitle(), tr("Введите имя пользователя."));
        return;
    }
    if (passwordEdit->text().size() < kMinPasswordLength) {
        warn(windowTitle(), tr("Пароль должен быть не короче 4 символов."));
        return;
    }
    if (repeatEdit->text() != passwordEdit->text()) {
        warn(windowTitle(), tr("Пароли не совпадают."));
        return;
    }
    QDialog::accept();
}
