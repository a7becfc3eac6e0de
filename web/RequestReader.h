#pragma once

#include "web/ChunkedBody.h"
#include "web/WebLimits.h"
#include "web/WebRequest.h"

#include <QByteArray>

#include <optional>

// Reads the one request of a connection from the bytes as they arrive: a
// body of Content-Length bytes or a chunked one, within the same bound.
// Once it has decided (a request or a refusal) it takes nothing more: bytes
// after the request are never interpreted.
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
    // False for a request line of fewer than two words.
    bool readHead();
    // With the head read: waits for the body its headers announce.
    Step startBody();
    Step readChunks(const QByteArray &bytes);
    Step ready(const QByteArray &body);
    Step refuse(int code, const QByteArray &why);

    const WebLimits &limits;
    QByteArray buffer;
    bool done = false;
    bool headParsed = false;
    int headEnd = -1;
    qint64 length = 0;
    std::optional<ChunkedBody> chunked; // for "Transfer-Encoding: chunked"
};
