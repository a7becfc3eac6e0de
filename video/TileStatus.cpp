#include "video/TileStatus.h"

namespace TileStatus {
namespace {

Hooks &installed()
{
    static Hooks hooks; // GUI thread only
    return hooks;
}

} // namespace

void install(Hooks hooks)
{
    installed() = std::move(hooks);
}

bool serviceRecords(const QString &cameraId)
{
    const Hooks &hooks = installed();
    return hooks.serviceRecords && hooks.serviceRecords(cameraId);
}

Disk disk(const QString &cameraId)
{
    const Hooks &hooks = installed();
    return hooks.disk ? hooks.disk(cameraId) : Disk();
}

} // namespace TileStatus
