#include "core/OpenedFolder.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;
constexpr uid_t kAdministrator = 0;
// A new folder's mode before the process's umask, as QDir::mkpath gives it.
constexpr mode_t kNewFolderMode = 0777;
// How the system names the descriptor of a folder that was removed.
const QByteArray kDeletedMark = " (deleted)";

QByteArray descriptorName(int fd)
{
    char name[PATH_MAX];
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(own.constData(), name, sizeof name);
    if (size <= 0 || size_t(size) >= sizeof name)
        return QByteArray();
    return QByteArray(name, int(size));
}

} // namespace

QString OpenedFolder::linkRefused()
{
    return QStringLiteral("символическая ссылка в чужой или общей папке, запись через неё не "
                          "выполняется");
}

OpenedFolder::OpenedFolder(const QString &path, LinkInPlace link)
{
    const QByteArray name = QFile::encodeName(path);
    const int inPlace = link == LinkInPlace::Refused ? O_NOFOLLOW : 0;
    m_fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | inPlace);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    judge();
}

OpenedFolder::OpenedFolder(const OpenedFolder &parent, const QByteArray &name, Missing missing)
{
    if (parent.m_fd < 0) {
        m_error = parent.m_error;
        return;
    }
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") {
        m_error = EINVAL;
        return;
    }
    if (missing == Missing::Made) {
        if (::mkdirat(parent.m_fd, name.constData(), kNewFolderMode) == 0)
            m_made = true;
        else if (errno != EEXIST) {
            m_error = errno;
            return;
        }
    }
    m_fd = ::openat(parent.m_fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0) {
        m_error = errno;
        // With O_DIRECTORY the system reports a link it does not follow as
        // no folder; it is the link that stops the opening.
        if (m_error == ENOTDIR && parent.isLink(name))
            m_error = ELOOP;
        return;
    }
    judge();
}

void OpenedFolder::judge()
{
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    m_owner = info.st_uid;
    m_mode = info.st_mode;
    const bool owners = info.st_uid == ::geteuid();
    // Only this user or the administrator can have put a link in a folder
    // of theirs that nobody else may write.
    const bool trusted = owners || info.st_uid == kAdministrator;
    m_followsLinks = trusted && (info.st_mode & kOthersWrite) == 0;
    m_ownerOnly = owners && (info.st_mode & kOthersRights) == 0;
}

QString OpenedFolder::pathNow() const
{
    if (m_fd < 0)
        return QString();
    const QByteArray name = descriptorName(m_fd);
    if (name.isEmpty() || name.endsWith(kDeletedMark))
        return QString();
    return QFile::decodeName(name);
}

bool OpenedFolder::sameAs(const OpenedFolder &other) const
{
    return m_fd >= 0 && other.m_fd >= 0 && m_device == other.m_device && m_inode == other.m_inode &&
           m_owner == other.m_owner && m_mode == other.m_mode;
}

OpenedFolder::~OpenedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool OpenedFolder::isLink(const QByteArray &name) const
{
    struct stat info {};
    return m_fd >= 0 && ::fstatat(m_fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

bool OpenedFolder::refusesLink(const QByteArray &name) const
{
    return !m_followsLinks && isLink(name);
}

QByteArray OpenedFolder::linkAt(const QByteArray &name) const
{
    char target[PATH_MAX];
    const ssize_t size =
        m_fd >= 0 ? ::readlinkat(m_fd, name.constData(), target, sizeof target) : -1;
    if (size <= 0 || size_t(size) >= sizeof target)
        return QByteArray();
    return QByteArray(target, int(size));
}

bool OpenedFolder::holds(int fd) const
{
    if (m_fd < 0)
        return false;
    // A file without a name reads "<folder>/#<inode> (deleted)".
    const QByteArray path = descriptorName(fd);
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return false;
    const QByteArray parent = slash == 0 ? QByteArray("/") : path.left(slash);
    struct stat there {};
    struct stat here {};
    return ::stat(parent.constData(), &there) == 0 && ::fstat(m_fd, &here) == 0 &&
           there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

int OpenedFolder::open(const QByteArray &name, int flags, mode_t mode) const
{
    if (m_fd < 0) {
        errno = m_error;
        return -1;
    }
    return ::openat(m_fd, name.constData(), flags | (m_followsLinks ? 0 : O_NOFOLLOW), mode);
}
