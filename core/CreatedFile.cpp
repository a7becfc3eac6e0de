#include "core/CreatedFile.h"

#include "core/ErrorText.h"
#include "core/KeptFile.h"
#include "core/OpenedFolder.h"
#include "core/OutputFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A new file's mode before the process's umask, as for every file it makes.
constexpr mode_t kNewFileMode = 0666;
// Names tried before a creation gives up: far more than a folder holds of
// one name, and a bound on a folder filled with traps.
constexpr int kMaxNumber = 1000;
// createUnnamed's own name where the file system makes no unnamed files.
const QString kHiddenPrefix = QStringLiteral(".");
const QString kHiddenExtension = QStringLiteral("part");

QString numberedName(const QString &stem, const QString &extension, int number)
{
    const QString dot = extension.isEmpty() ? QString() : QStringLiteral(".") + extension;
    return number < 2 ? stem + dot : stem + QStringLiteral(" (%1)").arg(number) + dot;
}

} // namespace

CreatedFile::CreatedFile() = default;

CreatedFile::~CreatedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

CreatedFile::CreatedFile(CreatedFile &&other) noexcept
{
    *this = std::move(other);
}

CreatedFile &CreatedFile::operator=(CreatedFile &&other) noexcept
{
    if (this == &other)
        return *this;
    if (m_fd >= 0)
        ::close(m_fd);
    m_folder = std::move(other.m_folder);
    m_folderPath = std::move(other.m_folderPath);
    m_fd = other.m_fd;
    m_name = std::move(other.m_name);
    m_path = std::move(other.m_path);
    m_device = other.m_device;
    m_inode = other.m_inode;
    m_hidden = other.m_hidden;
    other.m_fd = -1;
    other.m_path.clear();
    other.m_name.clear();
    return *this;
}

QString CreatedFile::replacedText()
{
    return QStringLiteral("на месте файла теперь другой файл или ссылка, он не тронут");
}

QString CreatedFile::create(const QString &folder, const QString &stem, const QString &extension,
                            const Skip &skip)
{
    QString why;
    std::shared_ptr<const OpenedFolder> opened =
        OutputFolder::open(folder, OpenedFolder::Missing::Fails, &why);
    if (!opened)
        return why;
    return createIn(std::move(opened), folder, stem, extension, skip);
}

QString CreatedFile::createUnnamed(const QString &folder, const QString &stem,
                                   const QString &extension)
{
    QString why;
    std::shared_ptr<const OpenedFolder> opened =
        OutputFolder::open(folder, OpenedFolder::Missing::Fails, &why);
    if (!opened) {
        *this = CreatedFile();
        return why;
    }
    return createUnnamedIn(std::move(opened), folder, stem, extension);
}

QString CreatedFile::createUnnamedIn(std::shared_ptr<const OpenedFolder> folder,
                                     const QString &folderPath, const QString &stem,
                                     const QString &extension)
{
    *this = CreatedFile();
    const int fd = ::openat(folder->fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kNewFileMode);
    if (fd < 0) {
        // Not every file system has unnamed files (EOPNOTSUPP; EISDIR from
        // an older kernel): a hidden name of its own stands in.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return ErrorText::system(errno);
        const QString why =
            createIn(std::move(folder), folderPath,
                     kHiddenPrefix + stem + QLatin1Char('.') + extension, kHiddenExtension);
        m_hidden = why.isEmpty();
        return why;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return ErrorText::system(error);
    }
    m_folder = std::move(folder);
    m_folderPath = folderPath;
    m_fd = fd;
    m_device = info.st_dev;
    m_inode = info.st_ino;
    return QString();
}

QString CreatedFile::publish(const QString &stem, const QString &extension)
{
    if (m_fd < 0 || !m_folder)
        return ErrorText::system(EBADF);
    // A hidden file is what publish gives its name, unless someone has put
    // another in its place meanwhile.
    if (m_hidden && !inPlace())
        return replacedText();
    for (int number = 1; number <= kMaxNumber; ++number) {
        const QString fileName = numberedName(stem, extension, number);
        const QByteArray name = QFile::encodeName(fileName);
        const int error = m_hidden ? renameHidden(name) : linkUnnamed(name);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return ErrorText::system(error);
        m_hidden = false;
        m_name = name;
        m_path = QDir(m_folderPath).filePath(fileName);
        // The new name is on the disk when the caller says "saved".
        if (::fsync(m_folder->fd()) != 0 && errno != EINVAL)
            return ErrorText::system(errno);
        return QString();
    }
    return QStringLiteral("все имена от «%1» до «%2» заняты")
        .arg(numberedName(stem, extension, 1), numberedName(stem, extension, kMaxNumber));
}

int CreatedFile::linkUnnamed(const QByteArray &name) const
{
    // The file by its descriptor, whatever name (or none) it has: a name
    // swapped since is never what is linked.
    const QByteArray own = "/proc/self/fd/" + QByteArray::number(m_fd);
    return ::linkat(AT_FDCWD, own.constData(), m_folder->fd(), name.constData(),
                    AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
}

int CreatedFile::renameHidden(const QByteArray &name) const
{
    // A rename, not a second link: file systems without hard links (FAT,
    // exFAT: USB sticks, memory cards) refuse those with EPERM.
    const int folder = m_folder->fd();
    if (::renameat2(folder, m_name.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // Where the file system cannot rename without replacing, the name is
    // looked at first: taken by anything, a link included, it stays as it is.
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::renameat(folder, m_name.constData(), folder, name.constData()) == 0 ? 0 : errno;
}

QString CreatedFile::createBeside(const CreatedFile &file, const QString &stem,
                                  const QString &extension)
{
    if (!file.m_folder)
        return ErrorText::system(EBADF);
    return createIn(file.m_folder, file.m_folderPath, stem, extension, Skip());
}

QString CreatedFile::createIn(std::shared_ptr<const OpenedFolder> folder,
                              const QString &folderPath, const QString &stem,
                              const QString &extension, const Skip &skip)
{
    *this = CreatedFile();
    for (int number = 1; number <= kMaxNumber; ++number) {
        const QString fileName = numberedName(stem, extension, number);
        const QString path = QDir(folderPath).filePath(fileName);
        if (skip && skip(path))
            continue;
        const QByteArray name = QFile::encodeName(fileName);
        // O_EXCL fails on any name that is there, a link included (it is not
        // followed), so nothing of anyone's is opened.
        const int fd = ::openat(folder->fd(), name.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return ErrorText::system(errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int error = errno;
            ::unlinkat(folder->fd(), name.constData(), 0);
            ::close(fd);
            return ErrorText::system(error);
        }
        m_folder = std::move(folder);
        m_folderPath = folderPath;
        m_fd = fd;
        m_name = name;
        m_path = path;
        m_device = info.st_dev;
        m_inode = info.st_ino;
        return QString();
    }
    return QStringLiteral("все имена от «%1» до «%2» заняты")
        .arg(numberedName(stem, extension, 1), numberedName(stem, extension, kMaxNumber));
}

bool CreatedFile::nameHolds(const QByteArray &name, dev_t device, ino_t inode) const
{
    struct stat info {};
    return m_folder &&
           ::fstatat(m_folder->fd(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && info.st_dev == device && info.st_ino == inode;
}

bool CreatedFile::inPlace() const
{
    return !m_name.isEmpty() && nameHolds(m_name, m_device, m_inode);
}

bool CreatedFile::nameFree() const
{
    struct stat info {};
    return m_folder && !m_name.isEmpty() &&
           ::fstatat(m_folder->fd(), m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

FilePlace CreatedFile::place() const
{
    return FilePlace(m_folder, m_path, m_name, m_device, m_inode);
}

QString CreatedFile::fill(const QByteArray &bytes)
{
    if (m_fd < 0)
        return ErrorText::system(EBADF);
    return KeptFile::fill(m_fd, bytes);
}

bool CreatedFile::resize(qint64 size)
{
    return m_fd >= 0 && ::ftruncate(m_fd, off_t(size)) == 0;
}

QString CreatedFile::replace(CreatedFile &replaced)
{
    if (!m_folder || replaced.m_folder != m_folder)
        return ErrorText::system(EBADF);
    if (!inPlace() || !replaced.inPlace())
        return replacedText();
    if (::renameat(m_folder->fd(), m_name.constData(), m_folder->fd(),
                   replaced.m_name.constData()) != 0)
        return ErrorText::system(errno);
    m_name = replaced.m_name;
    m_path = replaced.m_path;
    replaced.close();
    replaced = CreatedFile();
    return QString();
}

void CreatedFile::remove()
{
    if (inPlace())
        ::unlinkat(m_folder->fd(), m_name.constData(), 0);
    m_name.clear();
    close();
}

QString CreatedFile::close()
{
    if (m_fd < 0)
        return QString();
    const int result = ::close(m_fd);
    m_fd = -1;
    return result == 0 ? QString() : ErrorText::system(errno);
}

QString CreatedFile::reopen()
{
    if (m_fd >= 0)
        return QString();
    if (!m_folder || m_name.isEmpty())
        return ErrorText::system(EBADF);
    // O_NONBLOCK: a fifo put at the name must not hold the opening.
    const int fd =
        ::openat(m_folder->fd(), m_name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ELOOP ? replacedText() : ErrorText::system(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != m_device ||
        info.st_ino != m_inode) {
        ::close(fd);
        return replacedText();
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    return QString();
}

void CreatedFile::release()
{
    close();
    m_folder.reset();
    m_name.clear();
    m_hidden = false;
}
