#include "core/ConfigDir.h"

#include <QStandardPaths>

QString configDir()
{
    const QString fromEnvironment = qEnvironmentVariable("VISTORA_CONFIG_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}
