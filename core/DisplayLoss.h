#pragma once

// The display the windows are on going away under the program (its X server
// ended or was killed). The window system's layer then ends the process at
// once with exit(), from wherever it noticed: the static objects are torn
// down while the program's other threads still use them, and nothing of the
// program's own ending runs. watch() has the loss come to the program's hook
// first, on the thread that noticed it, while everything still stands, so
// that the hook can keep what can be kept without the display and end the
// process itself (it must not return).
namespace DisplayLoss {

using Hook = void (*)();

// nullptr: the window system's own ending again. Any thread.
void watch(Hook hook);

} // namespace DisplayLoss
