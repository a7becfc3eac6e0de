#pragma once

#include <QString>

// The configuration directory: VISTORA_CONFIG_DIR exactly as set, else the
// per-user application configuration location (which depends on the
// organisation and application name set at start-up). It creates nothing:
// whoever writes there creates the directory first, with
// makeOwnerOnlyFolder.
QString configDir();

// Makes the program's own folder readable, writable and searchable by the
// owner alone: the program's folders hold the registry with its password
// hashes, the local key, the settings with the seal's copy and the HTTPS key.
// Every missing folder on the way is made 0700; the folder itself, when it
// was there, loses every right of the group and others, so that nobody else
// can swap or delete what is kept in it. Folders on the way that were there
// (the desktop's ~/.config) keep their mode. A folder left as it was (owned
// by another user, a symbolic link, a folder shared with the sticky bit, one
// whose mode cannot be changed) is told of in the log once, also when the
// log opens only later. Empty on success (also when the folder was only
// left as it was), else why it could not be made. Any thread.
QString makeOwnerOnlyFolder(const QString &path);
