#pragma once

#include "core/OpenedFolder.h"

#include <QString>

#include <memory>

// The folders the operator's files are written into (a camera's recordings
// and snapshots, an export's folder), which may lie in a folder others
// write. A folder's parent is taken as its path names it (the folder the
// operator chose), the folder itself is opened through the parent's
// descriptor: a link in its place is followed only in a folder of this user
// alone, never in one that others may write, where anyone could have put it
// (OpenedFolder). A folder is held by one descriptor however many files
// use it: an opening of a folder already held hands out that one, and the
// descriptor goes with its last holder. Any thread.
namespace OutputFolder {

// The folder at path, made when missing and missing says so (its parent
// then with every folder above it, by path). Null with why (in Russian)
// when it does not open; a link refused says so. *made: this call made the
// folder itself.
std::shared_ptr<const OpenedFolder> open(const QString &path, OpenedFolder::Missing missing,
                                         QString *why, bool *made = nullptr);

// The reason for a link refused in the place of the folder at path.
QString linkRefused(const QString &path);

} // namespace OutputFolder
