// The close-to-tray option in the program's settings.

#include "settings/TrayOption.h"

#include <QSettings>

namespace TrayOption {

namespace {
const QString kCloseToTrayKey = QStringLiteral("app/closeToTray");
} // namespace

bool closeToTray()
{
    return QSettings().value(kCloseToTrayKey, true).toBool();
}

void setCloseToTray(bool on)
{
    QSettings().setValue(kCloseToTrayKey, on);
}

} // namespace TrayOption
