#include "core/ConfigDir.h"

#include "core/ErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr mode_t kOwnerOnlyFolder = S_IRWXU;

} // namespace

QString configDir()
{
    const QString fromEnvironment = qEnvironmentVariable("VISTORA_CONFIG_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

// QDir::mkpath gives new folders the process's default mode.
QString makeOwnerOnlyFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return QString();
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute) {
        const QString why = makeOwnerOnlyFolder(parent);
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
    // The process's umask may have taken bits the owner needs.
    return ::chmod(name.constData(), kOwnerOnlyFolder) == 0 ? QString()
                                                            : ErrorText::system(errno);
}
