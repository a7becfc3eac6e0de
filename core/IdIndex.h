#pragma once

#include <QHash>
#include <QString>
#include <QVector>

// Position by id over a list whose items carry a QString `id`, for lookups in
// constant time. The list stays the truth: it is a public field that editors
// and tests also assign or change in place, so the index checks itself on
// every lookup. A list with another buffer or size is indexed afresh; a hit
// is confirmed against the item it points at; a miss is confirmed by a walk
// of the list (which re-indexes when it finds the id after all), so a miss
// costs what every lookup cost before. Duplicate ids resolve to the first,
// except a duplicate made by changing an earlier item's id in place, which
// nothing in the program does.
//
// Not thread-safe; the owner's thread only.
template <typename T> class IdIndex {
public:
    // Position of the first item with the id, or -1.
    int position(const QVector<T> &list, const QString &id) const
    {
        if (list.constData() != m_data || list.size() != m_size)
            rebuild(list);
        const auto it = m_positions.constFind(id);
        if (it != m_positions.constEnd() && *it < list.size() && list.at(*it).id == id)
            return *it;
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).id == id) {
                rebuild(list);
                return m_positions.value(id, i);
            }
        }
        return -1;
    }

    const T *find(const QVector<T> &list, const QString &id) const
    {
        const int at = position(list, id);
        return at < 0 ? nullptr : &list.at(at);
    }

    // Drops the index; the next lookup builds it again.
    void invalidate() { m_size = -1; }

private:
    void rebuild(const QVector<T> &list) const
    {
        m_positions.clear();
        m_positions.reserve(list.size());
        // Backwards, so that the first of duplicate ids wins.
        for (int i = list.size() - 1; i >= 0; --i)
            m_positions.insert(list.at(i).id, i);
        m_data = list.constData();
        m_size = list.size();
    }

    mutable QHash<QString, int> m_positions;
    mutable const T *m_data = nullptr;
    mutable int m_size = -1;
};
