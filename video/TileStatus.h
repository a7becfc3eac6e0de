#pragma once

#include <QString>

#include <functional>

// What a tile shows of services that live above the video layer: the dot of
// a channel that the recording service records, and the badge of a recorder
// disk problem. The main window installs the answers when it makes those
// services; until then, and after it removes them, no tile shows either.
// GUI thread only.
namespace TileStatus {

struct Disk {
    int level = 0;   // 0 none, 1 attention, 2 or more fault
    QString tooltip; // shown over the badge
};

struct Hooks {
    std::function<bool(const QString &cameraId)> serviceRecords;
    std::function<Disk(const QString &cameraId)> disk;
};

// Replaces the installed answers; default-constructed hooks remove them.
void install(Hooks hooks);

bool serviceRecords(const QString &cameraId);
Disk disk(const QString &cameraId);

} // namespace TileStatus
