#include "video/FolderWriteTest.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

constexpr char kWriteProbe[] = "ok";
constexpr qint64 kWriteProbeSize = 2;

} // namespace

// A file made by the probe alone (O_EXCL): a file or a link already at a
// fixed name, in a folder others may write, is never written or removed.
bool FolderWriteTest::canWriteTo(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    QTemporaryFile probe(folder + QLatin1String("/.vistora_write_test.XXXXXX"));
    if (!probe.open())
        return false;
    const bool written = probe.write(kWriteProbe, kWriteProbeSize) == kWriteProbeSize;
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
