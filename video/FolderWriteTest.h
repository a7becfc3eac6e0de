#pragma once

#include <QString>

// Whether a folder takes files: the one probe behind every output folder the
// operator chooses (snapshots, recordings, exports).
namespace FolderWriteTest {

// Creates the folder with its missing parents, then writes and deletes
// ".vistora_write_test" in it; true when both bytes were written. A folder
// that exists but cannot be written counts as blocked.
bool canWriteTo(const QString &folder);

} // namespace FolderWriteTest
