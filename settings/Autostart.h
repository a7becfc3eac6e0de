#pragma once

// Start at logon. The switch below is what the logon entry passes to the
// program, and what start-up looks for to start in the background.
namespace Autostart {

inline constexpr char kTrayArg[] = "--tray";

} // namespace Autostart
