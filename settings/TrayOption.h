#pragma once

// Whether the window's close button hides the program in the tray
// ("app/closeToTray" in the program's settings, default on).
namespace TrayOption {

bool closeToTray();
void setCloseToTray(bool on);

} // namespace TrayOption
