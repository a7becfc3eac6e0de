#pragma once

#include <QByteArray>

#include <memory>
#include <sys/types.h>
#include <vector>

class OpenedFolder;

// The folders one opening made on its way (OutputFolder::open with
// Missing::Made), for a caller that removes them again when nothing came to
// be written there (a recording that never began, a folder only probed).
// Each is removed through its parent's descriptor, deepest first, only while
// its name still holds the very folder made and it is empty: a folder
// someone put in its place, or one that holds anything, stays with every
// folder above it. Blocking; one thread at a time.
class MadeFolders {
public:
    // made was just made as name in parent.
    void add(std::shared_ptr<const OpenedFolder> parent, const QByteArray &name,
             const OpenedFolder &made);
    bool isEmpty() const { return m_made.empty(); }
    // Removes what may be removed, as above; nothing is held afterwards.
    void removeEmpty();

private:
    struct Made {
        std::shared_ptr<const OpenedFolder> parent;
        QByteArray name;
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::vector<Made> m_made; // in the order made, the deepest last
};
