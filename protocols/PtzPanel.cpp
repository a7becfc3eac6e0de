#include "protocols/PtzPanel.h"

PtzPanel::PtzPanel(DeviceStore *store, QWidget *parent)
    : QWidget(parent, Qt::Tool), store(store)
{
    setWindowTitle(tr("PTZ-управление"));
}

void PtzPanel::setCamera(const QString &cameraId)
{
    this->cameraId = cameraId;
}
