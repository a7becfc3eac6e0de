#include "video/FolderWriteTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr char kWriteProbe[] = "ok";
constexpr qint64 kWriteProbeSize = 2;

} // namespace

bool FolderWriteTest::canWriteTo(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QFile probe(folder + QLatin1String("/.vistora_write_test"));
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = probe.write(kWriteProbe, kWriteProbeSize) == kWriteProbeSize;
    probe.close();
    probe.remove();
    return written;
}

bool FolderWriteTest::couldWriteTo(const QString &folder)
{
    const QStringList made = missingFolders(folder);
    const bool writable = canWriteTo(folder);
    removeEmpty(made);
    return writable;
}

QStringList FolderWriteTest::missingFolders(const QString &folder)
{
    QStringList missing;
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // A plain file in the way is no missing folder: mkpath fails on it.
    while (!QFileInfo::exists(path)) {
        missing << path;
        const QString parent = QFileInfo(path).path();
        if (parent == path)
            break;
        path = parent;
    }
    return missing;
}

void FolderWriteTest::removeEmpty(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (!QDir().rmdir(folder))
            return;
    }
}
