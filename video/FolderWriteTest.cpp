#include "video/FolderWriteTest.h"

#include "core/CreatedFile.h"
#include "core/OutputFolder.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QByteArray kWriteProbe = "ok";
const QString kProbeStem = QStringLiteral("vistora_write_test");
const QString kProbeExtension = QStringLiteral("probe");

} // namespace

// A file made by the probe alone, without a name (or, where the file
// system has none such, under a hidden name of its own, O_EXCL): a file or
// a link already there, in a folder others may write, is never written or
// removed.
bool FolderWriteTest::canWriteTo(const QString &folder, QString *why)
{
    QString reason;
    if (!OutputFolder::open(folder, OpenedFolder::Missing::Made, &reason)) {
        if (why)
            *why = reason;
        return false;
    }
    CreatedFile probe;
    reason = probe.createUnnamed(folder, kProbeStem, kProbeExtension);
    if (reason.isEmpty())
        reason = probe.fill(kWriteProbe);
    probe.remove();
    if (why)
        *why = reason;
    return reason.isEmpty();
}

bool FolderWriteTest::couldWriteTo(const QString &folder, QString *why)
{
    const QStringList made = missingFolders(folder);
    const bool writable = canWriteTo(folder, why);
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
