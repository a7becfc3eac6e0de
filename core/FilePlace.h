#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include <sys/types.h>

class OpenedFolder;

// Where a file this program made lies now, told by its folder's descriptor
// and the file's own device and inode, without holding the file open: for a
// message that names a file finished a while ago (a recording's parts),
// whose name, or whose folder, others may have taken or moved since.
// Copyable; any thread (it only reads).
class FilePlace {
public:
    FilePlace() = default;
    FilePlace(std::shared_ptr<const OpenedFolder> folder, const QString &madePath,
              const QByteArray &name, dev_t device, ino_t inode);

    bool isNull() const { return !m_folder; }
    // The path the file was made under.
    const QString &madePath() const { return m_madePath; }
    // The name it was made under still holds it.
    bool atItsName() const;
    // Its folder is still at the path it was made in (no link in its place).
    bool folderInPlace() const;
    // Where the file is now: its folder where that folder is now, and in it
    // the file's own name or the name it was renamed to there. Empty when it
    // is in neither (removed, or moved out of its folder).
    QString pathNow() const;
    // The folder where it is now; empty once removed.
    QString folderNow() const;

private:
    std::shared_ptr<const OpenedFolder> m_folder;
    QString m_madePath;
    QByteArray m_name;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
