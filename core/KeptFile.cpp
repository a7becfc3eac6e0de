#include "core/KeptFile.h"

#include "core/ErrorText.h"
#include "core/OpenedFolder.h"

#include <QBuffer>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr mode_t kOwnerOnlyMode = S_IRUSR | S_IWUSR;
// A new file's mode before the process's umask, as for every file it makes.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kPermissionBits = 0777;
// The system's own bound on the links of one path.
constexpr int kMaxLinks = 40;
constexpr int kTemporaryTries = 100;
constexpr int kNameBase = 36;

// Every byte to the descriptor. A filling disk first takes part of a write;
// the next attempt then fails with the reason (EFBIG, ENOSPC), which a
// buffered QFileDevice would never ask for, leaving no reason at all.
QString writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return ErrorText::system(written < 0 ? errno : EIO);
        data += written;
        left -= size_t(written);
    }
    return QString();
}

QString writeAndSync(int fd, const QByteArray &bytes)
{
    const QString why = writeAll(fd, bytes);
    if (!why.isEmpty())
        return why;
    return ::fsync(fd) == 0 ? QString() : ErrorText::system(errno);
}

// The new content's file beside the one it replaces, made by this call
// (O_EXCL: never a file or link that was there). -1 with errno.
int makeTemporary(const OpenedFolder &folder, const QByteArray &name, mode_t mode,
                  QByteArray *temporary)
{
    for (int i = 0; i < kTemporaryTries; ++i) {
        *temporary =
            name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), kNameBase);
        const int fd = folder.open(*temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The mode the new file takes: the owner's alone before the first byte, or
// the replaced file's; a file new to the folder keeps what it was made with.
bool setMode(int fd, KeptFile::Access access, const struct stat *old)
{
    if (access == KeptFile::Access::OwnerOnly)
        return ::fchmod(fd, kOwnerOnlyMode) == 0;
    return old == nullptr || ::fchmod(fd, old->st_mode & kPermissionBits) == 0;
}

// The new content in a file of its own, put in the name's place by one
// rename once all of it is on the disk; on failure that file goes again.
QString replace(const OpenedFolder &folder, const QByteArray &name, const QByteArray &bytes,
                KeptFile::Access access, const struct stat *old)
{
    const bool shared = access == KeptFile::Access::Usual && old == nullptr;
    QByteArray temporary;
    const int fd = makeTemporary(folder, name, shared ? kNewFileMode : kOwnerOnlyMode, &temporary);
    if (fd < 0)
        return ErrorText::system(errno);
    QString why = setMode(fd, access, old) ? writeAndSync(fd, bytes) : ErrorText::system(errno);
    if (::close(fd) != 0 && why.isEmpty())
        why = ErrorText::system(errno);
    if (why.isEmpty() &&
        ::renameat(folder.fd(), temporary.constData(), folder.fd(), name.constData()) != 0)
        why = ErrorText::system(errno);
    if (!why.isEmpty())
        ::unlinkat(folder.fd(), temporary.constData(), 0);
    return why;
}

// A file that is there (not a link) takes the new content; a folder, or a
// file its owner made read-only, stays as it is.
QString replaceFound(const OpenedFolder &folder, const QByteArray &name, const QByteArray &bytes,
                     KeptFile::Access access, const struct stat &old)
{
    if (S_ISDIR(old.st_mode))
        return ErrorText::system(EISDIR);
    if (::faccessat(folder.fd(), name.constData(), W_OK, AT_EACCESS) != 0)
        return ErrorText::system(errno);
    return replace(folder, name, bytes, access, &old);
}

QString linkTarget(const OpenedFolder &folder, const QByteArray &name, int *error)
{
    char target[PATH_MAX];
    const ssize_t size = ::readlinkat(folder.fd(), name.constData(), target, sizeof target);
    if (size < 0 || size_t(size) >= sizeof target) {
        *error = size < 0 ? errno : ENAMETOOLONG;
        return QString();
    }
    return QFile::decodeName(QByteArray(target, int(size)));
}

// Decided on the folder held open, not on the path walked again: a link put
// in the name's place after the look is replaced by the rename, never
// written through.
QString saveAt(const QString &path, const QByteArray &bytes, KeptFile::Access access, int linksLeft)
{
    const QFileInfo info(path);
    const OpenedFolder folder(info.absolutePath());
    if (folder.fd() < 0)
        return ErrorText::system(folder.error());
    const QByteArray name = QFile::encodeName(info.fileName());
    struct stat old {};
    if (::fstatat(folder.fd(), name.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? replace(folder, name, bytes, access, nullptr)
                               : ErrorText::system(errno);
    if (S_ISLNK(old.st_mode)) {
        if (!folder.followsLinks())
            return OpenedFolder::linkRefused();
        int error = ELOOP;
        const QString target = linksLeft > 0 ? linkTarget(folder, name, &error) : QString();
        if (target.isEmpty())
            return ErrorText::system(error);
        return saveAt(QDir(info.absolutePath()).absoluteFilePath(target), bytes, access,
                      linksLeft - 1);
    }
    return replaceFound(folder, name, bytes, access, old);
}

} // namespace

QString KeptFile::save(const QString &path, const QByteArray &bytes, Access access)
{
    return saveAt(path, bytes, access, kMaxLinks);
}

QString KeptFile::save(const OpenedFolder &folder, const QString &name, const QByteArray &bytes,
                       Access access)
{
    if (folder.fd() < 0)
        return ErrorText::system(folder.error());
    const QByteArray entry = QFile::encodeName(name);
    struct stat old {};
    if (::fstatat(folder.fd(), entry.constData(), &old, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? replace(folder, entry, bytes, access, nullptr)
                               : ErrorText::system(errno);
    // The link goes; what it points at stays as it was.
    if (S_ISLNK(old.st_mode))
        return replace(folder, entry, bytes, access, nullptr);
    return replaceFound(folder, entry, bytes, access, old);
}

// Written past Qt's buffer, and synced, before the commit: the commit's own
// flush does not stop its rename when it fails.
QString KeptFile::fill(QFileDevice &file, const QByteArray &bytes, Access access)
{
    if (access == Access::OwnerOnly && !file.setPermissions(kOwnerOnly))
        return file.errorString();
    return writeAndSync(file.handle(), bytes);
}

QString KeptFile::fill(int fd, const QByteArray &bytes)
{
    return writeAndSync(fd, bytes);
}

QString KeptFile::saveImage(const QString &path, const QImage &image, const char *format,
                            int quality)
{
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    if (!image.save(&encoded, format, quality))
        return QStringLiteral("изображение не закодировано");
    return save(path, encoded.data());
}
