#include "discovery/ProbeQueue.h"

ProbeQueue::ProbeQueue(DeviceStore *store, QObject *parent) : QObject(parent), store(store) {}
