#include "settings/SettingsDialog.h"

SettingsDialog::SettingsDialog(DeviceStore *store, const QString &currentUser, QWidget *parent)
    : QDialog(parent), store(store), currentUser(currentUser)
{
    setWindowTitle(tr("Настройки"));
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
