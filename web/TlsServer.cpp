#include "web/TlsServer.h"

#include <QSettings>

TlsServer::TlsServer(QObject *parent) : QObject(parent) {}

TlsServer::~TlsServer()
{
    stop();
}

bool TlsServer::start(quint16 publicPort, quint16 innerPort, QString *error)
{
    Q_UNUSED(publicPort)
    Q_UNUSED(innerPort)
    if (error)
        *error = tr("HTTPS ещё не входит в эту сборку");
    return false;
}

void TlsServer::stop()
{
    peers.clear();
}

bool TlsServer::httpsSetting()
{
    return QSettings().value(QStringLiteral("web/https"), true).toBool();
}

QString TlsServer::pfxSetting()
{
    return QSettings().value(QStringLiteral("web/pfx")).toString();
}
