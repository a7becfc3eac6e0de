#pragma once

#include <QString>

// Whether a folder takes files: the one probe behind every output folder the
// operator chooses (snapshots, recordings, exports).
namespace FolderWriteTest {

// Creates the folder with its missing parents as OutputFolder makes and
// opens them (a link on the way in a folder others may write is refused),
// then saves a file of its own there the way a snapshot is saved (written
// without a name, then published under a free one: CreatedFile) and drops
// it; true when that worked. A folder that exists but cannot be written
// counts as blocked; *why (when given) says why in Russian.
bool canWriteTo(const QString &folder, QString *why = nullptr);
// The same probe for a folder that is made later, by whoever writes the
// first file there (a recording at its first frame): the folders the probe
// made are removed again, so that a folder nothing is written to is not
// left behind.
bool couldWriteTo(const QString &folder, QString *why = nullptr);

} // namespace FolderWriteTest
