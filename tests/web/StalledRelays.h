#pragma once

// How many of the HTTPS front end's relays have stopped reading the web
// server for good: their inner socket holds all its read buffer takes, so
// it reads no more of it and signals nothing more, not even the web
// server's close.

#include "web/TlsConn.h"
#include "web/TlsServer.h"

#include "web/HalfCloseSocket.h"

inline int stalledRelays(const TlsServer &tls)
{
    int stalled = 0;
    for (const TlsConn *conn : tls.findChildren<TlsConn *>()) {
        const HalfCloseSocket *inner = conn->findChild<HalfCloseSocket *>();
        if (inner && inner->readBufferSize() > 0 &&
            inner->bytesAvailable() >= inner->readBufferSize())
            ++stalled;
    }
    return stalled;
}
