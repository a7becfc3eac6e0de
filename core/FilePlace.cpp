#include "core/FilePlace.h"

#include "core/OpenedFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr qint64 kNsPerSecond = 1000000000;
constexpr unsigned kSeenFields = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;

} // namespace

// A removed file's inode number is soon given to a new file: its birth time,
// where the file system keeps one, tells them apart.
struct FilePlace::Seen {
    bool found = false;
    bool regular = false;
    bool folder = false;
    bool link = false;
    dev_t device = 0;
    ino_t inode = 0;
    qint64 bornNs = -1; // -1: not kept
    qint64 size = -1;
};

FilePlace::Seen FilePlace::see(int folder, const QByteArray &name, int flags)
{
    Seen seen;
    struct statx info {};
    if (::statx(folder, name.constData(), flags, kSeenFields, &info) != 0)
        return seen;
    seen.found = true;
    seen.regular = S_ISREG(info.stx_mode);
    seen.folder = S_ISDIR(info.stx_mode);
    seen.link = S_ISLNK(info.stx_mode);
    seen.device = makedev(info.stx_dev_major, info.stx_dev_minor);
    seen.inode = info.stx_ino;
    seen.size = qint64(info.stx_size);
    if (info.stx_mask & STATX_BTIME)
        seen.bornNs = qint64(info.stx_btime.tv_sec) * kNsPerSecond + info.stx_btime.tv_nsec;
    return seen;
}

FilePlace::FilePlace(std::shared_ptr<const OpenedFolder> folder, const QString &madePath,
                     const QByteArray &name, dev_t device, ino_t inode)
    : m_folder(std::move(folder)), m_madePath(madePath), m_name(name), m_device(device),
      m_inode(inode)
{
    // Taken while the name holds the file, as it does when a place is made.
    if (m_folder && m_folder->fd() >= 0 && !m_name.isEmpty()) {
        const Seen seen = see(m_folder->fd(), m_name, AT_SYMLINK_NOFOLLOW);
        if (seen.regular && seen.device == m_device && seen.inode == m_inode)
            m_bornNs = seen.bornNs;
    }
}

bool FilePlace::isIt(const Seen &seen) const
{
    return seen.regular && seen.device == m_device && seen.inode == m_inode &&
           (m_bornNs < 0 || seen.bornNs == m_bornNs);
}

QString FilePlace::madeFolder() const
{
    return QFileInfo(m_madePath).path();
}

bool FilePlace::atItsName() const
{
    return m_folder && m_folder->fd() >= 0 && !m_name.isEmpty() &&
           isIt(see(m_folder->fd(), m_name, AT_SYMLINK_NOFOLLOW));
}

bool FilePlace::nameTaken() const
{
    if (!m_folder || m_folder->fd() < 0 || m_name.isEmpty())
        return false;
    const Seen seen = see(m_folder->fd(), m_name, AT_SYMLINK_NOFOLLOW);
    return seen.found && !isIt(seen);
}

bool FilePlace::folderInPlace() const
{
    if (!m_folder)
        return false;
    const QString path = madeFolder();
    const QByteArray name = QFile::encodeName(path);
    Seen seen = see(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW);
    // A link there counts only where the folder was opened through one: in
    // a folder of the user's alone (OutputFolder), never where others write.
    if (seen.link && OpenedFolder(QFileInfo(path).path()).followsLinks())
        seen = see(AT_FDCWD, name, 0);
    return seen.folder && seen.device == m_folder->device() && seen.inode == m_folder->inode();
}

FilePlace::Folder FilePlace::folder() const
{
    if (!m_folder || m_folder->pathNow().isEmpty())
        return Folder::Removed;
    if (folderInPlace())
        return Folder::InPlace;
    return see(AT_FDCWD, QFile::encodeName(madeFolder()), AT_SYMLINK_NOFOLLOW).found
               ? Folder::Replaced
               : Folder::Moved;
}

QString FilePlace::folderNow() const
{
    if (!m_folder)
        return QString();
    if (folderInPlace())
        return madeFolder();
    const QString now = m_folder->pathNow();
    if (now.isEmpty())
        return QString();
    const Seen seen = see(AT_FDCWD, QFile::encodeName(now), 0);
    return seen.folder && seen.device == m_folder->device() && seen.inode == m_folder->inode()
               ? now
               : QString();
}

QByteArray FilePlace::entryNow(qint64 *size) const
{
    if (!m_folder || m_folder->fd() < 0)
        return QByteArray();
    Seen seen;
    if (!m_name.isEmpty())
        seen = see(m_folder->fd(), m_name, AT_SYMLINK_NOFOLLOW);
    if (isIt(seen)) {
        if (size)
            *size = seen.size;
        return m_name;
    }
    // Renamed inside its folder: the entry that holds the file. The listing
    // reads a descriptor of its own, so the folder's stays where it is.
    const int listed = ::openat(m_folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *entries = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0)
            ::close(listed);
        return QByteArray();
    }
    QByteArray found;
    while (const dirent *entry = ::readdir(entries)) {
        if (entry->d_ino != m_inode)
            continue;
        seen = see(m_folder->fd(), QByteArray(entry->d_name), AT_SYMLINK_NOFOLLOW);
        if (isIt(seen)) {
            found = entry->d_name;
            if (size)
                *size = seen.size;
            break;
        }
    }
    ::closedir(entries);
    return found;
}

QString FilePlace::pathNow() const
{
    const QString folder = folderNow();
    if (folder.isEmpty())
        return QString();
    const QByteArray entry = entryNow();
    if (entry.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(QFile::decodeName(entry));
    // Followed as anyone opening it follows it, the path leads to this file.
    return isIt(see(AT_FDCWD, QFile::encodeName(path), 0)) ? path : QString();
}

qint64 FilePlace::sizeNow() const
{
    qint64 size = -1;
    return entryNow(&size).isEmpty() ? -1 : size;
}
