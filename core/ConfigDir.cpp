#include "core/ConfigDir.h"

#include "core/ErrorText.h"
#include "core/StreamLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOwnerOnlyFolder = S_IRWXU;
constexpr mode_t kOthersRights = S_IRWXG | S_IRWXO;
constexpr mode_t kModeBits = 07777;
constexpr int kOctal = 8;
constexpr int kModeDigits = 4; // "0755"

QMutex toldMutex;
QSet<QString> told; // folders the log has been told of, under toldMutex

// Once per folder: the program makes its folders again and again (the
// registry, the key, the log each make theirs), and the configuration folder
// before the log in it is open.
void tellOnce(const QString &folder, const QString &text)
{
    {
        const QMutexLocker lock(&toldMutex);
        if (told.contains(folder))
            return;
        told.insert(folder);
    }
    StreamLog::writeOrKeep(text);
}

QString modeText(mode_t mode)
{
    return QString::number(mode & kModeBits, kOctal).rightJustified(kModeDigits, QLatin1Char('0'));
}

// Why the folder open at fd keeps its mode, for the log; empty once it is
// the owner's alone. Only a folder of this user is changed: one of another
// user (or of root, for a program that is not root) is theirs to set.
QString narrowOpened(int fd, const QString &shown)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return QStringLiteral("Права папки %1 не проверены: %2")
            .arg(shown, ErrorText::system(errno));
    const auto kept = [&shown, &info](const QString &reason) {
        return QStringLiteral("Папка %1 оставлена с правами %2: %3")
            .arg(shown, modeText(info.st_mode), reason);
    };
    if (info.st_uid != ::geteuid())
        return kept(
            QStringLiteral("она принадлежит другому пользователю (uid %1)").arg(info.st_uid));
    // Such a folder is meant to be written by all (as /tmp is).
    if ((info.st_mode & S_ISVTX) != 0)
        return kept(QStringLiteral("она общая (бит sticky)"));
    if ((info.st_mode & kOthersRights) == 0)
        return QString();
    if (::fchmod(fd, info.st_mode & kModeBits & ~kOthersRights) != 0)
        return kept(ErrorText::system(errno));
    return QString();
}

// Through a descriptor of the folder itself, never through a link in its
// place: the mode changed is that of the folder the program keeps its files
// in, not of whatever a link points to.
void narrowExisting(const QString &absolute)
{
    const QString shown = QDir::toNativeSeparators(absolute);
    const QByteArray name = QFile::encodeName(absolute);
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    struct stat link {};
    QString why;
    if (fd >= 0) {
        why = narrowOpened(fd, shown);
        ::close(fd);
    } else if (::lstat(name.constData(), &link) == 0 && S_ISLNK(link.st_mode)) {
        why = QStringLiteral("Папка %1 оставлена как есть: это символическая ссылка, права папки, "
                             "на которую она указывает, не меняются")
                  .arg(shown);
    } else {
        why =
            QStringLiteral("Права папки %1 не проверены: %2").arg(shown, ErrorText::system(error));
    }
    if (!why.isEmpty())
        tellOnce(absolute, why);
}

// In a parent others may write, someone may have removed the folder just
// made and put one of their own in its place before it was opened: that one
// is theirs, neither narrowed nor taken for the program's.
QString narrowMade(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return ErrorText::system(errno);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("на месте созданной папки оказалась папка другого пользователя "
                              "(uid %1)")
            .arg(info.st_uid);
    return ::fchmod(fd, kOwnerOnlyFolder) == 0 ? QString() : ErrorText::system(errno);
}

// QDir::mkpath gives new folders the process's default mode. A folder that
// is there is left as it is: it may be the desktop's.
QString makeMissing(const QString &absolute)
{
    if (QFileInfo(absolute).isDir())
        return QString();
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute) {
        const QString why = makeMissing(parent);
        if (!why.isEmpty())
            return why;
    }
    const QByteArray name = QFile::encodeName(absolute);
    if (::mkdir(name.constData(), kOwnerOnlyFolder) != 0) {
        const int error = errno;
        // Another thread or process may have made it in between.
        return error == EEXIST && QFileInfo(absolute).isDir() ? QString()
                                                              : ErrorText::system(error);
    }
    // The process's umask may have taken bits the owner needs. Through the
    // folder just made, never a link put in its place since.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return ErrorText::system(errno);
    const QString why = narrowMade(fd);
    ::close(fd);
    return why;
}

} // namespace

QString configDir()
{
    const QString fromEnvironment = qEnvironmentVariable("VISTORA_CONFIG_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString makeOwnerOnlyFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const bool existed = QFileInfo(absolute).isDir();
    const QString why = makeMissing(absolute);
    if (why.isEmpty() && existed)
        narrowExisting(absolute);
    return why;
}
