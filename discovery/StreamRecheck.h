#pragma once

#include "core/DeviceInfo.h"

#include <QString>

// The check of a device that has nothing to identify (vendor "custom": its
// stream addresses written by hand): its main stream measured over its own
// transport, over the other one when that brings no video, and its sub
// stream over the transport that played. Pure but for the streams' reading;
// run blocks for seconds, on a worker thread.
namespace StreamRecheck {

// What is checked: the addresses of the device's first channel (sub empty
// when it is the main one) and the transport it asks for.
struct Streams {
    QString mainUrl; // with credentials; never shown
    QString subUrl;
    bool tcp = true;

    bool operator==(const Streams &other) const
    {
        return mainUrl == other.mainUrl && subUrl == other.subUrl && tcp == other.tcp;
    }
};

// ok when every stream played; tcp the transport that did; text what the
// check found ("Потоки проверены · транспорт TCP") or why it failed.
struct Outcome {
    bool ok = false;
    bool tcp = true;
    QString text;
};

// The vendor whose devices are checked so.
bool applies(const DeviceInfo &device);
Streams streamsOf(const DeviceInfo &device);
Outcome run(const Streams &streams);

} // namespace StreamRecheck
