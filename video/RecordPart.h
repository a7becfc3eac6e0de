#pragma once

#include "core/FilePlace.h"

#include <QString>

#include <mutex>

// One part file of a manual recording, followed from its recorder to the
// rewrite that takes its name or is kept under a name of its own, so that
// the recording's stop names where the part really is (FilePlace). Made by
// the decoder's connection thread, moved on by the rewrite's thread, read by
// the GUI: its own mutex.
class RecordPart {
public:
    // wanted: the path the part was to have (a name taken already gives it
    // the next free one, place tells).
    RecordPart(const QString &wanted, FilePlace place) : m_wanted(wanted), m_place(std::move(place))
    {
    }

    const QString &wanted() const { return m_wanted; }

    // Runs rename, which gives the part's file another name and returns its
    // place then (null: it stayed where it was), as one step for readers:
    // none sees the file gone from its old name and the part not yet moved.
    template <typename Rename> void moveBy(Rename &&rename)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        FilePlace moved = rename();
        if (!moved.isNull())
            m_place = std::move(moved);
    }
    // read(place) while no move is under way, so what it finds on the disk
    // is where the part is.
    template <typename Read> auto withPlace(Read &&read) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read(m_place);
    }

private:
    const QString m_wanted;
    mutable std::mutex m_mutex;
    FilePlace m_place;
};
