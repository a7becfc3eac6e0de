#include "web/TlsServer.h"

#include <QSettings>

bool TlsServer::httpsSetting()
{
    return QSettings().value(QStringLiteral("web/https"), true).toBool();
}

QString TlsServer::pfxSetting()
{
    return QSettings().value(QStringLiteral("web/pfx")).toString();
}
