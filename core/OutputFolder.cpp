#include "core/OutputFolder.h"

#include "core/ErrorText.h"
#include "core/MadeFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <deque>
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

// Links followed on one walk before it gives up, as the system does (ELOOP).
constexpr int kMaxLinks = 40;

// A folder reached on the walk, with its path as the walk spelled it: the
// path asked for, and past a link the path through the link's target.
struct Step {
    std::shared_ptr<const OpenedFolder> folder;
    QString path;
};

QString childPath(const QString &parent, const QByteArray &name)
{
    return QDir(parent).filePath(QFile::decodeName(name));
}

// The folder names of path, in order; "." and ".." kept as they stand.
void prependNames(const QByteArray &path, std::deque<QByteArray> *names)
{
    const QList<QByteArray> parts = path.split('/');
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!it->isEmpty())
            names->push_front(*it);
    }
}

// Walks the absolute path from the root. Every step keeps the folder it
// came from below it, so ".." goes back to the very folder it entered from
// (as the system's own walk does), and a link's target is walked in turn,
// by the same rule.
std::shared_ptr<const OpenedFolder> walk(const QString &path, OpenedFolder::Missing missing,
                                         QString *why, MadeFolders *made)
{
    std::vector<Step> steps{
        {std::make_shared<const OpenedFolder>(QStringLiteral("/")), QStringLiteral("/")}};
    if (steps.back().folder->fd() < 0) {
        *why = ErrorText::system(steps.back().folder->error());
        return nullptr;
    }
    std::deque<QByteArray> names;
    prependNames(QFile::encodeName(path), &names);
    int links = 0;
    while (!names.empty()) {
        const QByteArray name = names.front();
        names.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            if (steps.size() > 1)
                steps.pop_back();
            continue;
        }
        const Step &parent = steps.back();
        auto child = std::make_shared<const OpenedFolder>(*parent.folder, name, missing);
        if (child->fd() >= 0) {
            if (made && child->made())
                made->add(parent.folder, name, *child);
            steps.push_back({std::move(child), childPath(parent.path, name)});
            continue;
        }
        if (child->error() != ELOOP) {
            *why = ErrorText::system(child->error());
            return nullptr;
        }
        if (!parent.folder->followsLinks()) {
            *why = OutputFolder::linkRefused(childPath(parent.path, name));
            return nullptr;
        }
        const QByteArray target = parent.folder->linkAt(name);
        if (target.isEmpty() || ++links > kMaxLinks) {
            *why = ErrorText::system(target.isEmpty() ? ENOENT : ELOOP);
            return nullptr;
        }
        if (target.startsWith('/'))
            steps.resize(1);
        prependNames(target, &names);
    }
    return steps.back().folder;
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
                                         QString *why, MadeFolders *made)
{
    QString failure;
    std::shared_ptr<const OpenedFolder> opened =
        walk(QDir::cleanPath(QFileInfo(path).absoluteFilePath()), missing, &failure, made);
    if (!opened) {
        if (why)
            *why = failure;
        return nullptr;
    }
    return share(std::move(opened));
}

} // namespace OutputFolder
