#pragma once

#include <QString>
#include <QWidget>

class DeviceStore;

// Page 1 of the main window: recordings of a day on a timeline, their
// playback and export. The page itself is still to come: for now it is
// empty, has no export jobs and never reports a blocked folder, and the main
// window offers no way to open it.
//
// GUI thread only. The registry is not owned and must outlive the page.
class ArchivePage : public QWidget {
    Q_OBJECT

public:
    ArchivePage(DeviceStore *store, QWidget *parent = nullptr);

    // The page is shown (true) or hidden.
    void setActive(bool active);
    bool isActive() const { return active; }
    // Shows the channel in the page's grid.
    void openCamera(const QString &cameraId);
    // Shows, raises and activates the export jobs window when it exists.
    void showExports();
    // Export jobs queued or running; 0 while the export window was never opened.
    int exportsActive() const;

signals:
    // Jobs queued or running, and jobs listed in the export window.
    void exportsChanged(int active, int total);
    // The preferred folder was refused and the files went to the used one.
    void folderBlocked(const QString &preferred, const QString &used);

private:
    DeviceStore *store;
    bool active = false;
};
