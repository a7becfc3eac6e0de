#include "video/FolderWriteTest.h"

#include "core/CreatedFile.h"
#include "core/MadeFolders.h"
#include "core/OutputFolder.h"

namespace {

const QByteArray kWriteProbe = "ok";
const QString kProbeStem = QStringLiteral("vistora_write_test");
const QString kProbeExtension = QStringLiteral("probe");

// A file made by the probe alone, without a name (or, where the file
// system has none such, under a hidden name of its own, O_EXCL), and given
// a free name as a snapshot gets one: a file or a link already there, in a
// folder others may write, is never written or removed.
bool probe(const QString &folder, QString *why, MadeFolders *made)
{
    QString reason;
    std::shared_ptr<const OpenedFolder> opened =
        OutputFolder::open(folder, OpenedFolder::Missing::Made, &reason, made);
    if (opened) {
        CreatedFile file;
        reason = file.createUnnamedIn(std::move(opened), folder, kProbeStem, kProbeExtension);
        if (reason.isEmpty())
            reason = file.fill(kWriteProbe);
        if (reason.isEmpty())
            reason = file.publish(kProbeStem, kProbeExtension);
        file.remove();
    }
    if (why)
        *why = reason;
    return reason.isEmpty();
}

} // namespace

bool FolderWriteTest::canWriteTo(const QString &folder, QString *why)
{
    return probe(folder, why, nullptr);
}

bool FolderWriteTest::couldWriteTo(const QString &folder, QString *why)
{
    MadeFolders made;
    const bool writable = probe(folder, why, &made);
    made.removeEmpty();
    return writable;
}
