#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The owner, group and other bits of a file's or folder's mode (0644,
// 0700, …); -1 when it cannot be read.
inline int modeBits(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// Sets those bits; false when it cannot.
inline bool setModeBits(const QString &path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}
