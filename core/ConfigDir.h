#pragma once

#include <QString>

// The configuration directory: VISTORA_CONFIG_DIR exactly as set, else the
// per-user application configuration location (which depends on the
// organisation and application name set at start-up). It creates nothing:
// whoever writes there creates the directory first, with
// makeOwnerOnlyFolder.
QString configDir();

// Creates the folder, and every missing one on the way, readable, writable
// and searchable by the owner alone (0700): the program's own folders hold
// the registry with its password hashes, the local key, the settings with
// the seal's copy and the HTTPS key. A folder that exists keeps its mode.
// Empty on success (also when it existed), else why not. Any thread.
QString makeOwnerOnlyFolder(const QString &path);
