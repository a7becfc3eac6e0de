#pragma once

#include <QFile>
#include <QString>

#include <unistd.h>

// Files, links and folders of someone else, as another user's configuration
// folder holds them. Only root can give one away (CI runs as root); a test
// that needs one skips elsewhere.

// An owner other than the test's own: "nobody".
constexpr uid_t kOtherUser = 65534;

inline bool canGiveToOtherUser()
{
    return ::geteuid() == 0;
}

// The file, folder or link itself, never what a link points to.
inline bool giveToOtherUser(const QString &path)
{
    return ::lchown(QFile::encodeName(path).constData(), kOtherUser, kOtherUser) == 0;
}
