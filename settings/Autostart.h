#pragma once

#include <QString>

// Start at logon: an XDG autostart entry in the user's configuration that
// starts the program with the switch below, which start-up reads to start in
// the background. GUI thread only.
namespace Autostart {

inline constexpr char kTrayArg[] = "--tray";

// "orv-cam-viewer.desktop" in the "autostart" folder of XDG_CONFIG_HOME
// (else ~/.config).
QString entryPath();
// The Exec value for the given absolute program path: the path quoted and
// escaped for a desktop entry, a blank and the tray switch.
QString execLine(const QString &program);
// True when the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false); an entry for another path counts too.
bool enabled();
// Writes the entry for the running program (on) or removes it (off).
// Removing a missing entry succeeds; false when the write or removal failed.
bool setEnabled(bool on);
// Writes the entry for the given program; false when the write failed.
bool enableFor(const QString &program);

} // namespace Autostart
