#include "core/OutputFolder.h"

#include "core/ErrorText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// Folders handed out and not yet let go, shared by every file in them.
std::mutex g_mutex;
std::vector<std::weak_ptr<const OpenedFolder>> g_held;

// The held folder that opened is, else opened itself, now held.
std::shared_ptr<const OpenedFolder> share(std::shared_ptr<const OpenedFolder> opened)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<const OpenedFolder> found;
    for (auto it = g_held.begin(); it != g_held.end();) {
        std::shared_ptr<const OpenedFolder> held = it->lock();
        if (!held) {
            it = g_held.erase(it);
            continue;
        }
        if (!found && held->sameAs(*opened))
            found = held;
        ++it;
    }
    if (found)
        return found;
    g_held.push_back(opened);
    return opened;
}

} // namespace

namespace OutputFolder {

QString linkRefused(const QString &path)
{
    return QStringLiteral("папка %1 — символическая ссылка в общей или чужой папке, файлы через "
                          "неё не сохраняются")
        .arg(QDir::toNativeSeparators(path));
}

std::shared_ptr<const OpenedFolder> open(const QString &path, OpenedFolder::Missing missing,
                                         QString *why, bool *made)
{
    if (made)
        *made = false;
    const QString cleaned = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo info(cleaned);
    const QString name = info.fileName();
    std::shared_ptr<const OpenedFolder> opened;
    if (name.isEmpty()) {
        opened = std::make_shared<const OpenedFolder>(cleaned); // the root has no parent
    } else {
        const QString parentPath = info.path();
        if (missing == OpenedFolder::Missing::Made && !QFileInfo::exists(parentPath))
            QDir().mkpath(parentPath);
        const OpenedFolder parent(parentPath);
        opened = std::make_shared<const OpenedFolder>(parent, QFile::encodeName(name), missing);
    }
    if (opened->fd() < 0) {
        if (why)
            *why = opened->error() == ELOOP ? linkRefused(cleaned)
                                            : ErrorText::system(opened->error());
        return nullptr;
    }
    if (made)
        *made = opened->made();
    return share(std::move(opened));
}

} // namespace OutputFolder
