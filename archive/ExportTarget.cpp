#include "archive/ExportTarget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString numbered(const QString &base, const QString &extension, int n)
{
    return n < 2 ? base + QLatin1Char('.') + extension
                 : base + QStringLiteral(" (%1).").arg(n) + extension;
}

} // namespace

bool ExportTarget::claim(const QString &path, const QSet<QString> &taken)
{
    remove();
    m_path = path;
    m_error.clear();
    const QFileInfo info(path);
    // A file that appeared since the name was chosen is someone else's and
    // is never opened, let alone truncated: the claim takes the next name.
    m_error = m_file.create(info.path(), info.completeBaseName(), info.suffix(),
                            [&taken](const QString &candidate) {
                                return taken.contains(key(candidate));
                            });
    if (!m_error.isEmpty())
        return false;
    m_path = m_file.path();
    // Until its job starts, a queued claim holds only the shared folder.
    m_file.close();
    return true;
}

void ExportTarget::remove()
{
    m_file.remove();
    m_file = CreatedFile();
}

QString ExportTarget::key(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString ExportTarget::freePath(const QString &base, const QString &extension,
                               const QSet<QString> &taken)
{
    QString path = numbered(base, extension, 1);
    for (int n = 2; QFile::exists(path) || taken.contains(key(path)); ++n)
        path = numbered(base, extension, n);
    return path;
}
