#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include <sys/types.h>

class OpenedFolder;

// Where a file this program made lies now, told by its folder's descriptor
// and the file's own device and inode (and birth time, where the file system
// keeps one, as a removed file's inode is soon another's), without holding
// the file open: for a
// message or a button that names, measures or opens a file finished a while
// ago (a recording's parts, a finished export), whose name, or whose folder,
// others may have taken or moved since. Each call looks again; a path it
// gives reaches this very file when given (a name that no longer does is
// never given). Holding a place holds its folder's descriptor (shared by all
// the files of that folder). Copyable; any thread (it only reads).
class FilePlace {
public:
    // Where the file's folder is now, against the path the file was made in.
    enum class Folder {
        InPlace,  // still at that path
        Moved,    // elsewhere, and nothing at that path
        Replaced, // elsewhere, and a link, another folder or a file at that path
        Removed   // deleted (the file with it)
    };

    FilePlace() = default;
    FilePlace(std::shared_ptr<const OpenedFolder> folder, const QString &madePath,
              const QByteArray &name, dev_t device, ino_t inode);

    bool isNull() const { return !m_folder; }
    // The path the file was made under, and its folder.
    const QString &madePath() const { return m_madePath; }
    QString madeFolder() const;
    // The name it was made under still holds it.
    bool atItsName() const;
    // The name it was made under holds something else now (a file or a link
    // of anyone's).
    bool nameTaken() const;
    // Its folder is still at the path it was made in: the folder's own entry
    // there, or a link the user keeps in a folder of their own that leads to
    // it (as the folder was opened through it), never a link in a folder
    // others may write.
    bool folderInPlace() const;
    Folder folder() const;
    // Where the file is now: its folder where that folder is now, and in it
    // the file's own name or the name it was renamed to there. Empty when it
    // is in neither (removed, or moved out of its folder).
    QString pathNow() const;
    // The folder where it is now; empty once removed.
    QString folderNow() const;
    // Its size, read through its folder's descriptor by its own device and
    // inode, never by a path; -1 when it is not in its folder.
    qint64 sizeNow() const;

private:
    // The name in the folder that holds the file now, its own or the one it
    // was renamed to there; empty when none does. *size: its size.
    QByteArray entryNow(qint64 *size = nullptr) const;
    // What the system tells of an entry (statx), as far as telling one file
    // from another goes; flags: AT_SYMLINK_NOFOLLOW for the entry itself, 0
    // for what a path leads to.
    struct Seen;
    static Seen see(int folder, const QByteArray &name, int flags);
    // What the system tells of an entry is this file.
    bool isIt(const Seen &seen) const;

    std::shared_ptr<const OpenedFolder> m_folder;
    QString m_madePath;
    QByteArray m_name;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_bornNs = -1; // its birth time, -1 where the file system keeps none
};
