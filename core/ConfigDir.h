#pragma once

#include <QString>

// The configuration directory: VISTORA_CONFIG_DIR exactly as set, else the
// per-user application configuration location (which depends on the
// organisation and application name set at start-up). It creates nothing:
// whoever writes there creates the directory first.
QString configDir();
