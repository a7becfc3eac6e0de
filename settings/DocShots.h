#pragma once

#include <QString>

class DeviceStore;
class QMainWindow;

// The documentation screenshot run (VISTORA_DOCSHOTS): steps on the event
// loop that write PNG pictures of the program into a folder and then quit the
// application. The pictures are still to come: for now the run writes a log
// line saying so and quits the application from the event loop, so that a
// run started for pictures still ends by itself.
namespace DocShots {

// Returns at once; the steps run in the event loop.
void run(QMainWindow *window, DeviceStore *store, const QString &directory);

} // namespace DocShots
