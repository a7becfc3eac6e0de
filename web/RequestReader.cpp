#include "web/RequestReader.h"

#include <QList>
#include <QUrl>

namespace {

const QByteArray kBlankLine = "\r\n\r\n";

} // namespace

RequestReader::Step RequestReader::feed(const QByteArray &bytes)
{
    if (done)
        return NeedMore;
    buffer.append(bytes);
    if (!headParsed) {
        headEnd = buffer.indexOf(kBlankLine);
        if (headEnd < 0) {
            if (buffer.size() > limits.headerMaxBytes)
                return refuse(413, "header too large");
            return NeedMore;
        }
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> words = lines.first().trimmed().split(' ');
        if (words.size() < 2)
            return refuse(400, "bad request");
        request.method = words.at(0);
        const QUrl target = QUrl::fromEncoded(words.at(1), QUrl::TolerantMode);
        request.path = target.path(QUrl::FullyDecoded);
        request.query = QUrlQuery(target);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const int colon = line.indexOf(':');
            if (colon < 1)
                continue;
            request.headers.insert(line.left(colon).trimmed().toLower(),
                                   line.mid(colon + 1).trimmed());
        }
        bool ok = false;
        length = request.headers.value("content-length").toLongLong(&ok);
        if (!ok || length < 0)
            length = 0;
        if (length > limits.bodyMaxBytes)
            return refuse(413, "body too large");
        headParsed = true;
    }
    if (buffer.size() < headEnd + kBlankLine.size() + length)
        return NeedMore;
    request.body = buffer.mid(headEnd + kBlankLine.size(), int(length));
    buffer.clear();
    done = true;
    return Ready;
}

RequestReader::Step RequestReader::refuse(int code, const QByteArray &why)
{
    done = true;
    buffer.clear();
    status = code;
    text = why;
    return Refused;
}
