#pragma once

class QTcpSocket;
struct WebRequest;

// The browser client's files, only from the resources compiled into the
// program (":/web", and the application icon as "/logo.png"), never from disk.
namespace StaticFiles {

void serve(QTcpSocket *socket, const WebRequest &request);

} // namespace StaticFiles
