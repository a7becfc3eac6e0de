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
    struct stat info {};
    if (::fstat(m_fd, &info) != 0)
        return;
    const bool owners = info.st_uid == ::geteuid();
    m_followsLinks = owners && (info.st_mode & kOthersWrite) == 0;
    m_ownerOnly = owners && (info.st_mode & kOthersRights) == 0;
}

OpenedFolder::~OpenedFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool OpenedFolder::refusesLink(const QByteArray &name) const
{
    struct stat info {};
    return !m_followsLinks && m_fd >= 0 &&
           ::fstatat(m_fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

bool OpenedFolder::holds(int fd) const
{
    if (m_fd < 0)
        return false;
    char name[PATH_MAX];
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t size = ::readlink(own.constData(), name, sizeof name);
    if (size <= 0 || size_t(size) >= sizeof name)
        return false;
    // A file without a name reads "<folder>/#<inode> (deleted)".
    const QByteArray path(name, int(size));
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
