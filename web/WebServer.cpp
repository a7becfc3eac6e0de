#include "web/WebServer.h"

#include <QSettings>

namespace {

const QString kEnabledKey = QStringLiteral("web/enabled");
const QString kPortKey = QStringLiteral("web/port");
constexpr quint16 kDefaultPort = 8088;

} // namespace

WebServer::WebServer(DeviceStore *store, QObject *parent) : QObject(parent), store(store) {}

WebServer::~WebServer()
{
    stop();
}

bool WebServer::start(quint16 port, QString *error)
{
    Q_UNUSED(port)
    stop();
    if (error)
        *error = tr("веб-интерфейс ещё не входит в эту сборку");
    return false;
}

void WebServer::stop()
{
    // Nothing listens yet, so there is nothing to close.
}

bool WebServer::isRunning() const
{
    return false;
}

bool WebServer::enabledSetting()
{
    return QSettings().value(kEnabledKey, false).toBool();
}

quint16 WebServer::portSetting()
{
    return quint16(QSettings().value(kPortKey, kDefaultPort).toUInt());
}

void WebServer::saveSettings(bool enabled, quint16 port)
{
    QSettings settings;
    settings.setValue(kEnabledKey, enabled);
    settings.setValue(kPortKey, port);
}
