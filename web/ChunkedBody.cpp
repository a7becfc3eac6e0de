#include "web/ChunkedBody.h"

namespace {

const QByteArray kLineEnd = "\r\n";
// A size line, with its CRLF, is its size and, rarely, a short extension.
constexpr int kSizeLineMaxBytes = 4096;
constexpr int kHexBase = 16;

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

ChunkedBody::Step ChunkedBody::feed(const QByteArray &bytes)
{
    if (outcome != NeedMore)
        return outcome;
    input.append(bytes);
    while (advance()) {
    }
    input.remove(0, at);
    at = 0;
    return outcome;
}

bool ChunkedBody::advance()
{
    if (outcome != NeedMore)
        return false;
    switch (part) {
    case SizeLine:
        return readSizeLine();
    case Data:
        return readData();
    case DataEnd:
        return readDataEnd();
    case Trailer:
        return readTrailer();
    }
    return false;
}

bool ChunkedBody::readSizeLine()
{
    QByteArray line;
    if (!takeLine(&line)) {
        // At least its line feed is still to come.
        if (unfinishedLine() + 1 > kSizeLineMaxBytes)
            outcome = Malformed;
        return false;
    }
    const int extension = line.indexOf(';');
    const QByteArray size = (extension < 0 ? line : line.left(extension)).trimmed();
    if (line.size() + kLineEnd.size() > kSizeLineMaxBytes || size.isEmpty()) {
        outcome = Malformed;
        return false;
    }
    qint64 value = 0;
    for (const char c : size) {
        const int digit = hexValue(c);
        if (digit < 0) {
            outcome = Malformed;
            return false;
        }
        value = value * kHexBase + digit;
        if (value > maxBytes - decoded.size()) {
            outcome = TooLarge;
            return false;
        }
    }
    chunkLeft = value;
    part = value == 0 ? Trailer : Data;
    return true;
}

bool ChunkedBody::readData()
{
    const int size = int(qMin<qint64>(chunkLeft, input.size() - at));
    if (size == 0)
        return false;
    decoded.append(input.constData() + at, size);
    at += size;
    chunkLeft -= size;
    if (chunkLeft == 0)
        part = DataEnd;
    return true;
}

bool ChunkedBody::readDataEnd()
{
    if (input.size() - at < kLineEnd.size())
        return false;
    if (input.mid(at, kLineEnd.size()) != kLineEnd) {
        outcome = Malformed;
        return false;
    }
    at += kLineEnd.size();
    part = SizeLine;
    return true;
}

bool ChunkedBody::readTrailer()
{
    // Trailer fields are never used; they count against their bound.
    QByteArray line;
    const bool whole = takeLine(&line);
    const int size = whole ? line.size() + kLineEnd.size() : unfinishedLine();
    if (trailerBytes + size > trailerMaxBytes) {
        outcome = TooLarge;
        return false;
    }
    if (!whole)
        return false;
    trailerBytes += size;
    if (line.isEmpty())
        outcome = Done;
    return true;
}

bool ChunkedBody::takeLine(QByteArray *line)
{
    const int end = input.indexOf(kLineEnd, at);
    if (end < 0)
        return false;
    *line = input.mid(at, end - at);
    at = end + kLineEnd.size();
    return true;
}
