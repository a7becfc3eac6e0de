#include "details/DevicePropertiesDialog.h"

#include "core/Channel.h"
#include "core/DeviceStore.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace DevicePropertiesDialog {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("DevicePropertiesDialog", text);
}

bool askWithInputDialog(QWidget *parent, const QString &title, const QString &label,
                        const QString &text, QString *out)
{
    bool ok = false;
    const QString entered =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (ok)
        *out = entered;
    return ok;
}

} // namespace

void showFor(DeviceStore *store, const QString &deviceId, bool canEdit, QWidget *parent)
{
    Q_UNUSED(store)
    Q_UNUSED(deviceId)
    Q_UNUSED(canEdit)
    Q_UNUSED(parent)
}

void renameChannel(DeviceStore *store, const QString &cameraId, QWidget *parent)
{
    renameChannel(store, cameraId, parent, askWithInputDialog);
}

void renameChannel(DeviceStore *store, const QString &cameraId, QWidget *parent,
                   const TextPrompt &prompt)
{
    QString deviceId;
    int number = 0;
    if (!store || !parseChannelId(cameraId, &deviceId, &number))
        return;
    const DeviceInfo *device = store->device(deviceId);
    if (!device)
        return;

    const QString reportedName = device->channelNames.value(number);
    const QString prefilled = device->channelAliases.value(number, reportedName);
    const QString title = tr("Имя канала %1").arg(number);
    const QString label =
        tr("Своё имя канала «%1», канал %2.\nХранится только на этом компьютере — на "
           "регистраторе имя не меняется.\nИмя на регистраторе: %3\nПустое поле — снова "
           "показывать имя с регистратора.")
            .arg(device->name, QString::number(number),
                 reportedName.isEmpty() ? tr("(не задано)") : reportedName);

    QString entered;
    if (!prompt(parent, title, label, prefilled, &entered))
        return;
    // The device pointer may be stale after the modal prompt: use the id.
    const QString alias = entered.trimmed() == reportedName.trimmed() ? QString() : entered;
    store->setChannelAlias(deviceId, number, alias);
}

} // namespace DevicePropertiesDialog
