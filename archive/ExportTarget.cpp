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
    const QString base = info.path() + QLatin1Char('/') + info.completeBaseName();
    for (int n = 1;; ++n) {
        const QString candidate = n == 1 ? path : numbered(base, info.suffix(), n);
        if (taken.contains(key(candidate)))
            continue;
        // Exclusive: a file that appeared since the name was chosen is
        // someone else's and is never opened, let alone truncated.
        QFile file(candidate);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_path = candidate;
            m_claimed = true;
            return true;
        }
        if (!QFileInfo::exists(candidate)) {
            m_error = file.errorString();
            return false;
        }
    }
}

void ExportTarget::remove()
{
    if (m_claimed)
        QFile::remove(m_path);
    m_claimed = false;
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
