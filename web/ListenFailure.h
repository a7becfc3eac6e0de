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
// The same for the web server's inner port behind HTTPS, which the system
// picks on 127.0.0.1: named as that port, never as the public one.
QString innerReason(const QTcpServer &listener);

} // namespace ListenFailure
