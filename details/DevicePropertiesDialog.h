#pragma once

#include <QString>

#include <functional>

class DeviceStore;
class QWidget;

// The window of a device's details (model, firmware, channels, disks,
// network, time) and the renaming of a channel on this computer. The window
// is still to come: for now showFor does nothing. The channel name prompt
// works.
namespace DevicePropertiesDialog {

// Raises the open window of the device or opens a new one (one per device).
void showFor(DeviceStore *store, const QString &deviceId, bool canEdit, QWidget *parent);

// Asks for this computer's own name of the channel and stores it as the
// channel's alias; the device's own name (blanks ignored) or an empty text
// removes the alias. Does nothing for a malformed id, an unknown device or a
// cancelled prompt. Modal: returns when the user has answered.
void renameChannel(DeviceStore *store, const QString &cameraId, QWidget *parent);

// The text prompt of renameChannel: true and *out set when accepted.
using TextPrompt = std::function<bool(QWidget *parent, const QString &title, const QString &label,
                                      const QString &text, QString *out)>;
// renameChannel with the given prompt in place of QInputDialog.
void renameChannel(DeviceStore *store, const QString &cameraId, QWidget *parent,
                   const TextPrompt &prompt);

} // namespace DevicePropertiesDialog
