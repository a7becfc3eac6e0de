// The message stream of an XMeye recorder's DVRIP connection as the client
// and the playback read it: headers, bodies, JSON answers and media. A header
// that is read announces no more than the limit; a message framed again from
// what was read carries the same id and reads as the same answer; the media
// cutter never gives out more than the bodies held.

#include "fuzz/Fuzz.h"

#include "protocols/XmeyeConnection.h"
#include "protocols/XmeyeFrameCutter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace {

constexpr quint16 kMedia = 1426;

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray stream = Fuzz::bytes(data, size);
    Xmeye::FrameCutter cutter;
    qint64 media = 0;
    qint64 cut = 0;
    int at = 0;
    uint32_t sequence = 0;
    while (stream.size() - at >= Xmeye::kHeaderSize) {
        char header[Xmeye::kHeaderSize];
        std::memcpy(header, stream.constData() + at, Xmeye::kHeaderSize);
        const Xmeye::Header head = Xmeye::readHeader(header);
        FUZZ_ASSERT(!head.ok || head.length <= Xmeye::kMaxBody,
                    QStringLiteral("a body of %1 bytes accepted").arg(head.length));
        FUZZ_ASSERT(head.ok == (uchar(header[0]) == 0xFF && head.length <= Xmeye::kMaxBody),
                    QStringLiteral("a header judged wrongly"));
        if (!head.ok)
            break; // the connection ends here
        at += Xmeye::kHeaderSize;
        if (qint64(stream.size() - at) < qint64(head.length))
            break; // cut off: the reader waits, then gives up
        const QByteArray body = stream.mid(at, int(head.length));
        at += int(head.length);
        // Qt's JSON parser leaks on a repeated key: not ours to find.
        const Fuzz::LeakPause pause(Fuzz::jsonRepeatsKey(body));

        // The client's answer, and the same answer framed as the client
        // frames its own requests.
        const QJsonObject answer = Xmeye::parseBody(body);
        Xmeye::okRet(answer);
        const QByteArray again = Xmeye::frame(0x1234abcd, sequence++, head.id, body);
        char headerAgain[Xmeye::kHeaderSize];
        std::memcpy(headerAgain, again.constData(), Xmeye::kHeaderSize);
        const Xmeye::Header reread = Xmeye::readHeader(headerAgain);
        FUZZ_ASSERT(reread.id == head.id && reread.length == head.length + 2 &&
                        int(reread.length) == again.size() - Xmeye::kHeaderSize,
                    QStringLiteral("id %1 length %2 framed as id %3 length %4")
                        .arg(head.id).arg(head.length).arg(reread.id).arg(reread.length));
        const QJsonObject answerAgain = Xmeye::parseBody(again.mid(Xmeye::kHeaderSize));
        FUZZ_ASSERT(answerAgain == answer,
                    QStringLiteral("%1 framed again reads %2").arg(json(answer), json(answerAgain)));

        if (head.id == kMedia || (!body.isEmpty() && !body.startsWith('{'))) {
            media += body.size();
            cut += cutter.feed(body.constData(), body.size()).bytes.size();
            FUZZ_ASSERT(cut <= media, QStringLiteral("%1 bytes cut from %2").arg(cut).arg(media));
        }
    }
    return 0;
}
