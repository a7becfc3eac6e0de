#include "core/KeptFile.h"

#include "core/ErrorText.h"

#include <QBuffer>
#include <QFileDevice>
#include <QImage>
#include <QSaveFile>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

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

// The reason, and the temporary file removed when the save file goes.
QString abandon(QSaveFile &file, const QString &why)
{
    file.cancelWriting();
    return why;
}

} // namespace

QString KeptFile::save(const QString &path, const QByteArray &bytes, Access access)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QString why = fill(file, bytes, access);
    if (!why.isEmpty())
        return abandon(file, why);
    if (!file.commit())
        return file.errorString();
    return QString();
}

// Written past Qt's buffer, and synced, before the commit: the commit's own
// flush does not stop its rename when it fails.
QString KeptFile::fill(QFileDevice &file, const QByteArray &bytes, Access access)
{
    if (access == Access::OwnerOnly && !file.setPermissions(kOwnerOnly))
        return file.errorString();
    const QString why = writeAll(file.handle(), bytes);
    if (!why.isEmpty())
        return why;
    return ::fsync(file.handle()) == 0 ? QString() : ErrorText::system(errno);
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
