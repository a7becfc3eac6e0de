#pragma once

#include "web/WebLimits.h"
#include "web/WebRequest.h"

#include <QByteArray>

// Reads the one request of a connection from the bytes as they arrive. Once
// it has decided (a request or a refusal) it takes nothing more: bytes after
// the request are never interpreted.
class RequestReader {
public:
    enum Step { NeedMore, Ready, Refused };

    explicit RequestReader(const WebLimits &limits) : limits(limits) {}

    // Appends bytes and tells where the connection stands. Ready fills
    // request (without peer); Refused fills status and text of the answer.
    Step feed(const QByteArray &bytes);

    bool decided() const { return done; }

    WebRequest request;
    int status = 0;
    QByteArray text;

private:
    Step refuse(int code, const QByteArray &why);

    const WebLimits &limits;
    QByteArray buffer;
    bool done = false;
    bool headParsed = false;
    int headEnd = -1;
    qint64 length = 0;
};
