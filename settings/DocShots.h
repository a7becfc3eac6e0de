#pragma once

#include <QString>

#include <functional>

class DeviceStore;
class QMainWindow;

// The documentation screenshot run (VISTORA_DOCSHOTS): timed steps on the
// event loop show the pages, the settings tabs and the main dialogs with
// demonstration data, save each as a PNG picture into a folder, and quit the
// application about 72 s after the start. The registry is only read.
namespace DocShots {

// What the run needs to know of the user logged in at each step; the main
// window sits above this folder, so the start-up code supplies it.
struct Access {
    // Whether administrator windows (settings, new device, properties with
    // editable names, recording task) may open now; when not, their steps do
    // nothing.
    std::function<bool()> isAdmin;
    // The logged-in user's name for the settings window.
    std::function<QString()> userName;
};

// Creates the folder (with parents, relative to the working directory) and
// returns at once; the steps run in the event loop. The main window and the
// registry must outlive the event loop.
void run(QMainWindow *window, DeviceStore *store, const QString &folder, const Access &access);

} // namespace DocShots
