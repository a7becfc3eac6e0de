#pragma once

#include "core/OpenedFolder.h"

#include <QString>

#include <memory>

class MadeFolders;

// The folders the operator's files are written into (a camera's recordings
// and snapshots, an export's folder), which may lie in a folder others
// write. The path is walked from the root one folder at a time, each opened
// through its parent's descriptor: a link on the way (the folder chosen
// itself, or any folder above or below it) is followed only where the
// folder holding it is trusted (OpenedFolder: the user's or the
// administrator's, and nobody else may write it), never in one others may
// write, where anyone could have put it. Folders that are missing are made
// the same way. A folder is held by one descriptor however many files use
// it: an opening of a folder already held hands out that one, and the
// descriptor goes with its last holder. Any thread.
namespace OutputFolder {

// The folder at path, made when missing and missing says so (with every
// folder above it that is missing, each through its parent). Null with why
// (in Russian) when it does not open; a link refused says so, naming where
// it is. *made (when given) gets the folders this call made, for their
// removal should nothing be written there.
std::shared_ptr<const OpenedFolder> open(const QString &path, OpenedFolder::Missing missing,
                                         QString *why, MadeFolders *made = nullptr);

// The reason for a link refused in the place of the folder at path.
QString linkRefused(const QString &path);

} // namespace OutputFolder
