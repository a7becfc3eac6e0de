#include "archive/ArchivePage.h"

ArchivePage::ArchivePage(DeviceStore *store, QWidget *parent) : QWidget(parent), store(store) {}

void ArchivePage::setActive(bool active)
{
    this->active = active;
}

void ArchivePage::openCamera(const QString &cameraId)
{
    // No archive grid yet: nothing to show the channel in.
    Q_UNUSED(cameraId)
}

void ArchivePage::showExports()
{
    // The export window does not exist before the first export.
}

int ArchivePage::exportsActive() const
{
    return 0;
}
