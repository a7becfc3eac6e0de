#include "core/HostIndex.h"

int HostIndex::position(const QVector<DeviceInfo> &list, const QString &host) const
{
    if (!current(list))
        rebuild(list);
    auto it = m_positions.constFind(host.toCaseFolded());
    if (it == m_positions.constEnd())
        return -1;
    if (*it < list.size() && list.at(*it).host.compare(host, Qt::CaseInsensitive) == 0)
        return *it;
    // A host changed in place without invalidate: index afresh once.
    rebuild(list);
    return m_positions.value(host.toCaseFolded(), -1);
}

void HostIndex::append(QVector<DeviceInfo> &list, const DeviceInfo &device)
{
    const bool wasCurrent = current(list);
    list.append(device);
    if (!wasCurrent) {
        invalidate();
        return;
    }
    // The first of equal hosts keeps its place.
    const QString key = device.host.toCaseFolded();
    if (!m_positions.contains(key))
        m_positions.insert(key, list.size() - 1);
    m_data = list.constData();
    m_size = list.size();
}

void HostIndex::rebuild(const QVector<DeviceInfo> &list) const
{
    m_positions.clear();
    m_positions.reserve(list.size());
    // Backwards, so that the first of equal hosts wins.
    for (int i = list.size() - 1; i >= 0; --i)
        m_positions.insert(list.at(i).host.toCaseFolded(), i);
    m_data = list.constData();
    m_size = list.size();
}
