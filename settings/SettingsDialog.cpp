#include "settings/SettingsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

SettingsDialog::SettingsDialog(DeviceStore *store, const QString &currentUser, QWidget *parent)
    : QDialog(parent), store(store), currentUser(currentUser)
{
    setWindowTitle(tr("Настройки"));
    // Until the pages exist the window says so rather than showing nothing;
    // closing it changes nothing.
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Страницы настроек ещё не входят в эту сборку.")));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void SettingsDialog::setRecordStatus(const QStringList &names, const QStringList &problems)
{
    Q_UNUSED(names)
    Q_UNUSED(problems)
}

void SettingsDialog::setWebStatus(bool running, quint16 port)
{
    Q_UNUSED(running)
    Q_UNUSED(port)
}

void SettingsDialog::showMonitorsTab() {}

void SettingsDialog::showRecordingTab() {}
