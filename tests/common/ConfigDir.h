#pragma once

#include "core/SettingsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>

// A test's own configuration folder: the registry file and the settings of a
// fresh computer, where the program looks for them (VISTORA_CONFIG_DIR).

// The names and settings format the program sets at start-up.
inline void startAs(const QString &applicationName)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(applicationName);
    SettingsFile::install(QString());
}

inline void useConfigDir(const QString &dir)
{
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(dir));
    SettingsFile::install(dir);
}
