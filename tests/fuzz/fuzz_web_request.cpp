// What a browser (or anyone on the network) sends the web server: the reader
// decides the same way however the bytes arrive, keeps to its limits, hands
// out exactly the body the request announced (Content-Length bytes, or the
// chunks of a chunked one), and once decided takes nothing more.

#include "fuzz/Fuzz.h"

#include "web/RequestReader.h"

namespace {

struct Outcome {
    RequestReader::Step step = RequestReader::NeedMore;
    int status = 0;
    QByteArray text;
    WebRequest request;
};

bool sameRequest(const WebRequest &a, const WebRequest &b)
{
    return a.method == b.method && a.path == b.path &&
           a.query.query(QUrl::FullyEncoded) == b.query.query(QUrl::FullyEncoded) &&
           a.headers == b.headers && a.body == b.body;
}

bool same(const Outcome &a, const Outcome &b)
{
    return a.step == b.step && a.status == b.status && a.text == b.text &&
           (a.step != RequestReader::Ready || sameRequest(a.request, b.request));
}

// The chunks' bytes of a chunked body the reader took, read whole: each size
// in hexadecimal before ";" or the line's end, its bytes, CRLF; up to size 0.
QByteArray dechunked(const QByteArray &rest)
{
    QByteArray body;
    int at = 0;
    for (;;) {
        const int end = rest.indexOf("\r\n", at);
        if (end < 0)
            return body;
        const QByteArray line = rest.mid(at, end - at);
        const int extension = line.indexOf(';');
        const int size = (extension < 0 ? line : line.left(extension)).trimmed().toInt(nullptr, 16);
        if (size <= 0)
            return body;
        body += rest.mid(end + 2, size);
        at = end + 2 + size + 2;
    }
}

Outcome read(const WebLimits &limits, const QByteArray &input, int piece)
{
    RequestReader reader(limits);
    Outcome out;
    for (int at = 0; at < input.size() && !reader.decided(); at += piece) {
        out.step = reader.feed(input.mid(at, piece));
        FUZZ_ASSERT(reader.decided() == (out.step != RequestReader::NeedMore),
                    QStringLiteral("decided() disagrees with the step"));
    }
    out.status = reader.status;
    out.text = reader.text;
    out.request = reader.request;
    if (reader.decided()) {
        // Whatever follows the request is never read.
        FUZZ_ASSERT(reader.feed(input) == RequestReader::NeedMore && reader.decided(),
                    QStringLiteral("bytes after the decision were taken"));
        Outcome after = out;
        after.request = reader.request;
        FUZZ_ASSERT(same(out, after), QStringLiteral("the request changed after the decision"));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 1)
        return 0;
    const int piece = 1 + data[0] % 37;
    const QByteArray input = Fuzz::bytes(data + 1, size - 1);
    // Small limits, so that inputs reach them.
    WebLimits limits;
    limits.headerMaxBytes = 512;
    limits.bodyMaxBytes = 256;

    const Outcome whole = read(limits, input, qMax(1, input.size()));
    const int blank = input.indexOf("\r\n\r\n");
    switch (whole.step) {
    case RequestReader::NeedMore:
        FUZZ_ASSERT(blank < 0 ? input.size() <= limits.headerMaxBytes : true,
                    QStringLiteral("a head past the limit still waits"));
        break;
    case RequestReader::Refused:
        FUZZ_ASSERT((whole.status == 400 || whole.status == 413 || whole.status == 501) &&
                        !whole.text.isEmpty(),
                    QStringLiteral("refused with %1 [%2]")
                        .arg(whole.status)
                        .arg(QString::fromLatin1(whole.text)));
        break;
    case RequestReader::Ready: {
        const WebRequest &r = whole.request;
        FUZZ_ASSERT(blank >= 0, QStringLiteral("a request without the end of its head"));
        FUZZ_ASSERT(!r.method.isEmpty() && !r.method.contains(' '), QString::fromLatin1(r.method));
        FUZZ_ASSERT(r.body.size() <= limits.bodyMaxBytes,
                    QStringLiteral("a body of %1 bytes").arg(r.body.size()));
        if (r.headers.contains("transfer-encoding")) {
            FUZZ_ASSERT(r.headers.value("transfer-encoding").trimmed().toLower() == "chunked" &&
                            !r.headers.contains("content-length"),
                        QStringLiteral("a body read with the codings [%1]")
                            .arg(QString::fromLatin1(r.headers.value("transfer-encoding"))));
            FUZZ_ASSERT(r.body == dechunked(input.mid(blank + 4)),
                        QStringLiteral("a chunked body of %1 bytes that is not its chunks'")
                            .arg(r.body.size()));
        } else {
            FUZZ_ASSERT(
                r.body == input.mid(blank + 4, r.body.size()),
                QStringLiteral("a body of %1 bytes that is not the input's").arg(r.body.size()));
            bool ok = false;
            const qint64 length = r.headers.value("content-length").toLongLong(&ok);
            FUZZ_ASSERT(r.body.size() == (ok && length > 0 ? length : 0),
                        QStringLiteral("body %1, announced %2").arg(r.body.size()).arg(length));
        }
        for (auto it = r.headers.cbegin(); it != r.headers.cend(); ++it) {
            // A name of blanks only (":" after a lone CR) is kept as an empty
            // name that no handler asks for.
            FUZZ_ASSERT(it.key() == it.key().trimmed().toLower() && !it.key().contains(':'),
                        QString::fromLatin1(it.key()));
            FUZZ_ASSERT(it.value() == it.value().trimmed(), QString::fromLatin1(it.value()));
        }
        break;
    }
    }

    // Arriving in pieces changes nothing, as long as the head is within its
    // limit (a longer one is refused only while its end is still missing).
    if (blank < 0 || blank + 4 <= limits.headerMaxBytes) {
        const Outcome split = read(limits, input, piece);
        FUZZ_ASSERT(same(whole, split),
                    QStringLiteral("read %1 bytes at a time: step %2 (%3), whole: step %4 (%5)")
                        .arg(piece)
                        .arg(int(split.step))
                        .arg(split.status)
                        .arg(int(whole.step))
                        .arg(whole.status));
    }
    return 0;
}
