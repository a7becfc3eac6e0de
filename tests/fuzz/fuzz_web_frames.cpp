// A browser's WebSocket frames as the web server reads them on a media
// stream: only whole frames are dropped, the outcome is the same however the
// bytes arrive, and a close or a refusal leaves the rest of the input as it
// came.

#include "fuzz/Fuzz.h"
#include "web/WebSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    const QByteArray input = Fuzz::bytes(data, size);

    QByteArray whole = input;
    const WebSocket::ClientFrames outcome = WebSocket::readClientFrames(&whole);
    FUZZ_ASSERT(input.endsWith(whole),
                QStringLiteral("the buffer is not what is left of the input"));

    // The same bytes one at a time reach the same outcome at the same place.
    QByteArray piece;
    WebSocket::ClientFrames seen = WebSocket::ClientFrames::NeedMore;
    int fed = 0;
    while (fed < input.size() && seen == WebSocket::ClientFrames::NeedMore) {
        piece.append(input.at(fed++));
        seen = WebSocket::readClientFrames(&piece);
    }
    FUZZ_ASSERT(seen == outcome, QStringLiteral("another outcome byte by byte"));
    FUZZ_ASSERT(fed - piece.size() == input.size() - whole.size(),
                QStringLiteral("another place byte by byte"));
    return 0;
}
