#include "core/MadeFolders.h"

#include "core/OpenedFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void MadeFolders::add(std::shared_ptr<const OpenedFolder> parent, const QByteArray &name,
                      const OpenedFolder &made)
{
    m_made.push_back({std::move(parent), name, made.device(), made.inode()});
}

void MadeFolders::removeEmpty()
{
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
        struct stat info {};
        const int parent = it->parent->fd();
        if (::fstatat(parent, it->name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_dev != it->device || info.st_ino != it->inode ||
            ::unlinkat(parent, it->name.constData(), AT_REMOVEDIR) != 0)
            break;
    }
    m_made.clear();
}
