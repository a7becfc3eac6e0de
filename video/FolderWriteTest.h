#pragma once

#include <QString>
#include <QStringList>

// Whether a folder takes files: the one probe behind every output folder the
// operator chooses (snapshots, recordings, exports).
namespace FolderWriteTest {

// Creates the folder with its missing parents (the folder itself through
// its parent, as OutputFolder opens it: a link in its place in a folder
// others may write is refused), then writes a file of its own there that
// no name shows (CreatedFile::createUnnamed) and drops it; true when its
// bytes were written. A folder that exists but cannot be written counts as
// blocked; *why (when given) says why in Russian.
bool canWriteTo(const QString &folder, QString *why = nullptr);
// The same probe for a folder that is made later, by whoever writes the
// first file there (a recording at its first frame): the folders the probe
// made are removed again, so that a folder nothing is written to is not
// left behind.
bool couldWriteTo(const QString &folder, QString *why = nullptr);

// The folder and those of its parents that do not exist, the folder first.
QStringList missingFolders(const QString &folder);
// Removes those of the folders (as missingFolders lists them) that are
// empty, in that order; a folder that holds anything stays, with its parents.
void removeEmpty(const QStringList &folders);

} // namespace FolderWriteTest
