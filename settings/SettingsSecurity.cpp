// The settings window's users-and-access page: the working copy of the users,
// protection, exit check, auto-lock and auto-login.

#include "core/Auth.h"
#include "core/Theme.h"
#include "core/ThemeIcons.h"
#include "devices/Prompts.h"
#include "settings/CamsDialog.h"
#include "settings/HintLabel.h"
#include "settings/SettingsDialog.h"
#include "settings/UserDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 16;
constexpr int kSpacing = 10;
constexpr int kProtectionGap = 8;
constexpr int kButtonIconSize = 20;
constexpr int kUserIconSize = 16;
constexpr int kAutoLockMax = 600;
constexpr int kAutoLoginMinWidth = 200;
constexpr int kCamsColumn = 2;
const QString kAdmin = QStringLiteral("admin");
const QString kOperator = QStringLiteral("operator");

QString usersTitle()
{
    return QObject::tr("Пользователи");
}

} // namespace

QWidget *SettingsDialog::buildSecurity()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    layout->addWidget(hintLabel(tr("Пользователи — для входа в веб-интерфейс и (если включена "
                                   "защита ниже) в саму программу."),
                                page));

    usersTable = new QTableWidget(0, 3, page);
    usersTable->setHorizontalHeaderLabels({tr("Пользователь"), tr("Роль"), tr("Камеры")});
    usersTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    usersTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    usersTable->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    usersTable->verticalHeader()->hide();
    usersTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    usersTable->setSelectionMode(QAbstractItemView::SingleSelection);
    usersTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    connect(usersTable, &QTableWidget::cellDoubleClicked, this, [this](int, int column) {
        if (column == kCamsColumn)
            editCams();
    });
    layout->addWidget(usersTable, 1);

    auto *buttonRow = new QHBoxLayout;
    const auto addButton = [&](const QString &text, const QString &icon,
                               void (SettingsDialog::*slot)()) {
        auto *button =
            new QPushButton(Theme::icon(icon, Theme::kText, kButtonIconSize), text, page);
        connect(button, &QPushButton::clicked, this, slot);
        buttonRow->addWidget(button);
        return button;
    };
    addButton(tr("Добавить"), QStringLiteral("add"), &SettingsDialog::addUser);
    addButton(tr("Сменить пароль"), QStringLiteral("lock"), &SettingsDialog::changePassword);
    addButton(tr("Сменить роль"), QStringLiteral("user"), &SettingsDialog::changeRole);
    addButton(tr("Камеры…"), QStringLiteral("camera"), &SettingsDialog::editCams)
        ->setToolTip(tr("Какие камеры может смотреть пользователь"));
    addButton(tr("Удалить"), QStringLiteral("trash"), &SettingsDialog::removeUser);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);

    layout->addSpacing(kProtectionGap);
    protectionBox = new QCheckBox(tr("Защищать программу паролем (вход при запуске)"), page);
    protectionBox->setChecked(store->securityEnabled);
    layout->addWidget(protectionBox);
    exitBox = new QCheckBox(tr("Выход из программы — только с паролем администратора"), page);
    exitBox->setChecked(store->exitNeedsAdmin);
    layout->addWidget(exitBox);

    auto *lockRow = new QHBoxLayout;
    lockRow->addWidget(new QLabel(tr("Автоблокировка при бездействии:"), page));
    autoLockSpin = new QSpinBox(page);
    autoLockSpin->setRange(0, kAutoLockMax);
    autoLockSpin->setSuffix(tr(" мин"));
    autoLockSpin->setSpecialValueText(tr("выключена"));
    autoLockSpin->setValue(store->autoLockMinutes);
    lockRow->addWidget(autoLockSpin);
    lockRow->addStretch();
    layout->addLayout(lockRow);

    auto *loginRow = new QHBoxLayout;
    loginRow->addWidget(new QLabel(tr("Автовход при запуске:"), page));
    autoLoginCombo = new QComboBox(page);
    autoLoginCombo->setMinimumWidth(kAutoLoginMinWidth);
    loginRow->addWidget(autoLoginCombo);
    loginRow->addStretch();
    layout->addLayout(loginRow);

    layout->addWidget(hintLabel(tr("Программа открывается сразу под этим пользователем, без "
                                   "пароля (например, пост охраны с автозапуском). Смена "
                                   "пользователя и блокировка — как обычно, с паролем."),
                                page));
    layout->addWidget(hintLabel(tr("Оператор видит только просмотр: не может добавлять и "
                                   "изменять устройства, открывать настройки и (если включено) "
                                   "закрывать программу."),
                                page));

    connect(protectionBox, &QCheckBox::toggled, this, &SettingsDialog::updateProtectionControls);
    updateProtectionControls();
    refreshUsers();
    return page;
}

void SettingsDialog::updateProtectionControls()
{
    const bool on = protectionBox->isChecked();
    exitBox->setEnabled(on);
    autoLockSpin->setEnabled(on);
    autoLoginCombo->setEnabled(on);
}

QString SettingsDialog::rightText(bool all, const QStringList &ids) const
{
    if (all)
        return tr("все");
    // The registry keeps ids of removed channels; they do not count.
    const auto shown = std::count_if(ids.cbegin(), ids.cend(),
                                     [this](const QString &id) { return store->channel(id); });
    return tr("%1 из %2").arg(int(shown)).arg(totalChannels());
}

void SettingsDialog::refreshUsers()
{
    usersTable->setRowCount(int(users.size()));
    for (int row = 0; row < users.size(); ++row) {
        const DeviceStore::User &user = users.at(row);
        const bool admin = user.role == kAdmin;
        auto *nameItem =
            new QTableWidgetItem(Theme::icon(QStringLiteral("user"),
                                             admin ? Theme::kAccent : Theme::kText, kUserIconSize),
                                 user.name);
        usersTable->setItem(row, 0, nameItem);
        usersTable->setItem(row, 1, new QTableWidgetItem(Auth::roleTitle(user.role)));
        QTableWidgetItem *cams;
        if (admin) {
            cams = new QTableWidgetItem(tr("все"));
            cams->setToolTip(tr("Администратор видит все камеры"));
        } else {
            cams = new QTableWidgetItem(
                tr("видео: %1, архив: %2")
                    .arg(rightText(user.allCams, user.cams), rightText(user.allArch, user.arch)));
            cams->setToolTip(tr("Двойной щелчок — выбрать камеры"));
        }
        usersTable->setItem(row, kCamsColumn, cams);
    }

    const QSignalBlocker blocker(autoLoginCombo);
    const QString keep =
        autoLoginCombo->count() > 0 ? autoLoginCombo->currentData().toString() : store->autoLogin;
    autoLoginCombo->clear();
    autoLoginCombo->addItem(tr("нет (окно входа)"), QString());
    for (const DeviceStore::User &user : users)
        autoLoginCombo->addItem(
            QStringLiteral("%1  (%2)").arg(user.name, Auth::roleTitle(user.role)), user.name);
    const int index = keep.isEmpty() ? 0 : autoLoginCombo->findData(keep);
    autoLoginCombo->setCurrentIndex(index < 0 ? 0 : index);
}

int SettingsDialog::selectedUser() const
{
    const QModelIndexList rows = usersTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    const int row = rows.first().row();
    return row < users.size() ? row : -1;
}

void SettingsDialog::selectUserRow(int row)
{
    usersTable->selectRow(row);
}

void SettingsDialog::addUser()
{
    UserDialog dialog(
        tr("Новый пользователь"), true, true, this,
        [this](const QString &title, const QString &text) { prompts->warning(this, title, text); });
    if (adminCount() == 0)
        dialog.chooseAdmin();
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString name = dialog.name();
    for (const DeviceStore::User &user : users) {
        if (user.name.compare(name, Qt::CaseInsensitive) == 0) {
            prompts->warning(this, usersTitle(), tr("Пользователь «%1» уже есть.").arg(name));
            return;
        }
    }
    users.append(Auth::makeUser(name, dialog.role(), dialog.password()));
    usersTouched = true;
    refreshUsers();
    selectUserRow(int(users.size()) - 1);
}

void SettingsDialog::changePassword()
{
    const int row = selectedUser();
    if (row < 0)
        return;
    UserDialog dialog(
        tr("Пароль: %1").arg(users.at(row).name), false, false, this,
        [this](const QString &title, const QString &text) { prompts->warning(this, title, text); });
    if (dialog.exec() != QDialog::Accepted)
        return;
    Auth::setPassword(users[row], dialog.password());
    usersTouched = true;
}

void SettingsDialog::changeRole()
{
    const int row = selectedUser();
    if (row < 0)
        return;
    DeviceStore::User &user = users[row];
    if (user.role == kAdmin && adminCount() <= 1 && protectionBox->isChecked()) {
        prompts->warning(this, usersTitle(),
                         tr("При включённой защите должен остаться хотя бы один администратор."));
        return;
    }
    user.role = user.role == kAdmin ? kOperator : kAdmin;
    usersTouched = true;
    refreshUsers();
    selectUserRow(row);
}

void SettingsDialog::removeUser()
{
    const int row = selectedUser();
    if (row < 0)
        return;
    const DeviceStore::User &user = users.at(row);
    if (user.role == kAdmin && adminCount() <= 1 && protectionBox->isChecked()) {
        prompts->warning(this, usersTitle(),
                         tr("При включённой защите нельзя удалить последнего администратора."));
        return;
    }
    if (user.name == currentUser) {
        prompts->warning(this, usersTitle(),
                         tr("Нельзя удалить пользователя, под которым выполнен вход."));
        return;
    }
    if (!prompts->confirm(this, usersTitle(), tr("Удалить пользователя «%1»?").arg(user.name)))
        return;
    users.removeAt(row);
    usersTouched = true;
    refreshUsers();
}

void SettingsDialog::editCams()
{
    const int row = selectedUser();
    if (row < 0)
        return;
    DeviceStore::User &user = users[row];
    if (user.role == kAdmin) {
        prompts->information(this, usersTitle(),
                             tr("Администратор видит все камеры. Чтобы ограничить доступ, "
                                "смените роль на «Оператор»."));
        return;
    }
    CamsDialog dialog(store, user, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    dialog.applyTo(user);
    usersTouched = true;
    refreshUsers();
    selectUserRow(row);
}
