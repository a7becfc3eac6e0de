#include "web/RequestReader.h"

#include <QList>
#include <QUrl>

namespace {

const QByteArray kBlankLine = "\r\n\r\n";
const QByteArray kChunked = "chunked";

// The status that refuses the request's transfer codings, 0 for a body that
// is chunked and nothing else. Without chunked last the body's end is not
// known (400); chunked twice is not allowed; other codings are not decoded.
int transferRefusal(const QByteArray &codings)
{
    QList<QByteArray> names = codings.toLower().split(',');
    for (QByteArray &name : names)
        name = name.trimmed();
    if (names.last() != kChunked || names.count(kChunked) > 1)
        return 400;
    return names.size() == 1 ? 0 : 501;
}

} // namespace

RequestReader::Step RequestReader::feed(const QByteArray &bytes)
{
    if (done)
        return NeedMore;
    if (chunked)
        return readChunks(bytes);
    buffer.append(bytes);
    if (!headParsed) {
        headEnd = buffer.indexOf(kBlankLine);
        if (headEnd < 0) {
            if (buffer.size() > limits.headerMaxBytes)
                return refuse(413, "header too large");
            return NeedMore;
        }
        if (!readHead())
            return refuse(400, "bad request");
        headParsed = true;
        return startBody();
    }
    if (buffer.size() < headEnd + kBlankLine.size() + length)
        return NeedMore;
    return ready(buffer.mid(headEnd + kBlankLine.size(), int(length)));
}

bool RequestReader::readHead()
{
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> words = lines.first().trimmed().split(' ');
    if (words.size() < 2)
        return false;
    request.method = words.at(0);
    const QUrl target = QUrl::fromEncoded(words.at(1), QUrl::TolerantMode);
    request.path = target.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(target);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const int colon = line.indexOf(':');
        if (colon < 1)
            continue;
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return true;
}

RequestReader::Step RequestReader::startBody()
{
    const QByteArray rest = buffer.mid(headEnd + kBlankLine.size());
    if (request.headers.contains("transfer-encoding")) {
        // Both would leave the body's end to whichever one reads it.
        if (request.headers.contains("content-length"))
            return refuse(400, "bad request");
        const int refusal = transferRefusal(request.headers.value("transfer-encoding"));
        if (refusal != 0)
            return refuse(refusal,
                          refusal == 400 ? "bad request" : "transfer coding not supported");
        chunked.emplace(limits.bodyMaxBytes, limits.headerMaxBytes);
        buffer.clear();
        return readChunks(rest);
    }
    bool ok = false;
    length = request.headers.value("content-length").toLongLong(&ok);
    if (!ok || length < 0)
        length = 0;
    if (length > limits.bodyMaxBytes)
        return refuse(413, "body too large");
    if (rest.size() < length)
        return NeedMore;
    return ready(rest.left(int(length)));
}

RequestReader::Step RequestReader::readChunks(const QByteArray &bytes)
{
    switch (chunked->feed(bytes)) {
    case ChunkedBody::NeedMore:
        return NeedMore;
    case ChunkedBody::Malformed:
        return refuse(400, "bad request");
    case ChunkedBody::TooLarge:
        return refuse(413, "body too large");
    case ChunkedBody::Done:
        break;
    }
    return ready(chunked->body());
}

RequestReader::Step RequestReader::ready(const QByteArray &body)
{
    request.body = body;
    buffer.clear();
    chunked.reset();
    done = true;
    return Ready;
}

RequestReader::Step RequestReader::refuse(int code, const QByteArray &why)
{
    done = true;
    buffer.clear();
    chunked.reset();
    status = code;
    text = why;
    return Refused;
}
