#include "video/SafeFileName.h"

#include <QDir>

namespace {

const QString kForbidden = QStringLiteral("\\/:*?\"<>|");
const QString kFallbackName = QStringLiteral("camera");
constexpr ushort kFirstPrintable = 32;
constexpr int kMaxLength = 100; // leaves room for the time stamp and part suffixes

bool trimmable(QChar c)
{
    return c == QLatin1Char('.') || c.isSpace();
}

} // namespace

namespace SafeFileName {

QString make(QString name)
{
    for (QChar &c : name) {
        if (c.unicode() < kFirstPrintable || kForbidden.contains(c))
            c = QLatin1Char('_');
    }
    name = name.trimmed();
    // "." and ".." name folders, and a trailing dot or blank is dropped by
    // some file systems: neither may survive in a file name.
    int start = 0;
    int end = name.size();
    while (start < end && trimmable(name.at(start)))
        ++start;
    while (end > start && trimmable(name.at(end - 1)))
        --end;
    name = name.mid(start, end - start);
    if (name.size() > kMaxLength)
        name = name.left(kMaxLength);
    while (!name.isEmpty() && trimmable(name.back()))
        name.chop(1);
    return name.isEmpty() ? kFallbackName : name;
}

bool inside(const QString &folder, const QString &path)
{
    const QString root = QDir::cleanPath(QDir(folder).absolutePath());
    const QString cleaned = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    return cleaned.startsWith(root + QLatin1Char('/')) && cleaned.size() > root.size() + 1;
}

} // namespace SafeFileName
