#include "devices/DeviceHooks.h"

#include "core/SmallDialogs.h"
#include "core/YesNoBox.h"
#include "details/DevicePropertiesDialog.h"

#include <QDesktopServices>
#include <QUrl>

DeviceHooks DeviceHooks::standard()
{
    DeviceHooks hooks;
    hooks.askText = [](QWidget *parent, const QString &title, const QString &label,
                       const QString &text, QString *out) {
        return SmallDialogs::askText(parent, title, label, text, false, out);
    };
    hooks.askYesNo = [](QWidget *parent, const QString &title, const QString &text) {
        return YesNoBox::ask(parent, title, text, YesNoBox::Default::No);
    };
    hooks.warn = [](QWidget *parent, const QString &title, const QString &text) {
        SmallDialogs::message(QMessageBox::Warning, parent, title, text);
    };
    hooks.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    hooks.showProperties = [](DeviceStore *store, const QString &deviceId, bool canEdit,
                              QWidget *parent) {
        DevicePropertiesDialog::showFor(store, deviceId, canEdit, parent);
    };
    hooks.renameChannel = [](DeviceStore *store, const QString &channelId, QWidget *parent) {
        DevicePropertiesDialog::renameChannel(store, channelId, parent);
    };
    return hooks;
}
