#pragma once

#include <QString>
#include <QWidget>

class DeviceStore;

// The PTZ tool window ("PTZ-управление") for one channel at a time. The
// controls are still to come: for now the window is empty and nothing in the
// program opens it. The caller shows, raises and activates it; it sizes
// itself with adjustSize.
//
// GUI thread only. The registry is not owned and must outlive the panel.
class PtzPanel : public QWidget {
    Q_OBJECT

public:
    PtzPanel(DeviceStore *store, QWidget *parent = nullptr);

    // Switches to the channel, dropping the previous one.
    void setCamera(const QString &cameraId);

    QString camera() const { return cameraId; }

private:
    DeviceStore *store;
    QString cameraId;
};
