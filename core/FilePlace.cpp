#include "core/FilePlace.h"

#include "core/OpenedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FilePlace::FilePlace(std::shared_ptr<const OpenedFolder> folder, const QString &madePath,
                     const QByteArray &name, dev_t device, ino_t inode)
    : m_folder(std::move(folder)), m_madePath(madePath), m_name(name), m_device(device),
      m_inode(inode)
{
}

bool FilePlace::atItsName() const
{
    struct stat info {};
    return m_folder && m_folder->fd() >= 0 &&
           ::fstatat(m_folder->fd(), m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && info.st_dev == m_device && info.st_ino == m_inode;
}

bool FilePlace::folderInPlace() const
{
    // The folder's own entry, not what a link there points at.
    struct stat info {};
    const QByteArray folder = QFile::encodeName(QFileInfo(m_madePath).path());
    return m_folder && ::lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_dev == m_folder->device() && info.st_ino == m_folder->inode();
}

QString FilePlace::folderNow() const
{
    if (!m_folder)
        return QString();
    return folderInPlace() ? QFileInfo(m_madePath).path() : m_folder->pathNow();
}

QString FilePlace::pathNow() const
{
    const QString folder = folderNow();
    if (folder.isEmpty())
        return QString();
    if (atItsName())
        return QDir(folder).filePath(QFile::decodeName(m_name));
    // Renamed inside its folder: the entry that holds the file. The listing
    // reads a descriptor of its own, so the folder's stays where it is.
    const int listed = ::openat(m_folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return QString();
    }
    QString found;
    while (const dirent *entry = ::readdir(entries)) {
        if (entry->d_ino != m_inode)
            continue;
        struct stat info {};
        if (::fstatat(m_folder->fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && info.st_dev == m_device && info.st_ino == m_inode) {
            found = QDir(folder).filePath(QFile::decodeName(entry->d_name));
            break;
        }
    }
    ::closedir(entries);
    return found;
}
