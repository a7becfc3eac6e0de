#pragma once

#include <QByteArray>
#include <QtGlobal>

// A request body sent with "Transfer-Encoding: chunked", decoded as its
// bytes arrive: chunks, each its size in hexadecimal (extensions after ";"
// are skipped), CRLF, the bytes and CRLF; then the last chunk "0", trailer
// lines and the blank line. The decoded body stays within maxBytes; a size
// line or the trailers past their own bounds are refused.
class ChunkedBody {
public:
    enum Step { NeedMore, Done, Malformed, TooLarge };

    ChunkedBody(int maxBytes, int trailerMaxBytes)
        : maxBytes(maxBytes), trailerMaxBytes(trailerMaxBytes)
    {
    }

    // Takes what follows the head, in pieces as they come. Done once the
    // whole body is there: body() holds it, and bytes after it are never
    // read. Once decided, it stays so.
    Step feed(const QByteArray &bytes);

    const QByteArray &body() const { return decoded; }

private:
    enum Part { SizeLine, Data, DataEnd, Trailer };

    // Each takes its part of the input and moves on to the next part, or
    // decides the body; false while the input holds too little, or once
    // decided.
    bool advance();
    bool readSizeLine();
    bool readData();
    bool readDataEnd();
    bool readTrailer();
    // The next line of the input without its CRLF, or false while it is not
    // whole.
    bool takeLine(QByteArray *line);
    // The rest of the input, which holds no whole line.
    int unfinishedLine() const { return input.size() - at; }

    const int maxBytes;
    const int trailerMaxBytes;
    QByteArray input; // not yet decoded
    int at = 0;       // the first byte of input not yet taken
    QByteArray decoded;
    Part part = SizeLine;
    qint64 chunkLeft = 0;
    int trailerBytes = 0;
    Step outcome = NeedMore;
};
