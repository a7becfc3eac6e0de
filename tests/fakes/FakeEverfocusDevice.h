#pragma once

#include "fakes/FakeHttpServer.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

// An EverFocus recorder's web side as the device probe asks it: Live.cgi's
// register_stream hands out a session id without a login, and "/" answers
// 401 with a Digest challenge whose realm names the model and channel
// count ("ECOR264-16X1"). Test thread only, like FakeHttpServer.
class FakeEverfocusDevice {
public:
    FakeEverfocusDevice();
    bool listen(const QHostAddress &address, quint16 port = 0)
    {
        return m_http.listen(address, port);
    }
    FakeHttpServer &http() { return m_http; }
    quint16 port() const { return m_http.port(); }

    QByteArray session = "0123456789abcdef0123456789ABCDEF\r\n"; // register_stream's body
    QString realm = QStringLiteral("ECOR264-16X1");              // empty: no realm

private:
    FakeHttpServer m_http;
};
