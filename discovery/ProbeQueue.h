#pragma once

#include <QObject>

class DeviceStore;

// The background queue that identifies devices (maker, model, channels,
// stream addresses) a few at a time and writes the results into the
// registry. For now it holds only the registry: identification is still to
// come, and nothing hands devices to it yet.
//
// GUI thread only. The registry is not owned and must outlive the queue.
class ProbeQueue : public QObject {
    Q_OBJECT

public:
    ProbeQueue(DeviceStore *store, QObject *parent = nullptr);

private:
    DeviceStore *store;
};
