#pragma once

#include "core/DeviceInfo.h"

#include <QHash>
#include <QString>
#include <QVector>

// The first device of a list by host, ignoring letter case, in constant
// time: an import of thousands of rows looks each row's host up. The list
// stays the truth. A list with another buffer or size is indexed afresh on
// the next lookup, and a hit is confirmed against the device it points at;
// a change that keeps the list's size (a host edited in place, a removal
// followed by an addition) is announced with invalidate, since a miss is not
// checked. The registry does both for its own operations.
//
// Not thread-safe; the owner's thread only.
class HostIndex {
public:
    // Position of the first device whose host equals host ignoring case, or -1.
    int position(const QVector<DeviceInfo> &list, const QString &host) const;

    // Appends device to list; an index that was current takes it in without
    // indexing afresh.
    void append(QVector<DeviceInfo> &list, const DeviceInfo &device);

    // The next lookup indexes afresh.
    void invalidate() { m_size = -1; }

private:
    void rebuild(const QVector<DeviceInfo> &list) const;
    bool current(const QVector<DeviceInfo> &list) const
    {
        return list.constData() == m_data && list.size() == m_size;
    }

    mutable QHash<QString, int> m_positions; // case-folded host -> first position
    mutable const DeviceInfo *m_data = nullptr;
    mutable int m_size = -1;
};
