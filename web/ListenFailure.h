#pragma once

#include <QString>
#include <QtGlobal>

class QTcpServer;

// Why a listener of the web interface could not open its port, in the
// operator's words and with the port: "порт 35569 занят" when another
// program holds it. The web server and its HTTPS front end give it as the
// reason of a failed start. GUI thread, as the listener.
namespace ListenFailure {

QString reason(const QTcpServer &listener, quint16 port);

} // namespace ListenFailure
