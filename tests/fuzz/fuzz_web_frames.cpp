// A browser's WebSocket frames as the web server reads them on a media
// stream: only whole frames are dropped, the outcome (with its close code
// and the pong owed) and the message left open are the same however the
// bytes arrive, a close or a fault leaves the rest of the input as it came,
// and the server never answers with a code a close may not carry.

#include "fuzz/Fuzz.h"
#include "web/WebSocket.h"

namespace {

bool isServerCode(int code)
{
    return code == WebSocket::ProtocolError || code == WebSocket::InvalidPayload ||
           code == WebSocket::MessageTooBig;
}

bool isEchoedCode(int code)
{
    return code == 0 || (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::start();
    if (size < 1)
        return 0;
    // The first byte says whether a fragmented message is open already, and
    // whether it is text.
    WebSocket::MessageState atStart;
    atStart.open = data[0] & 1;
    atStart.text = atStart.open && (data[0] & 2);
    const QByteArray input = Fuzz::bytes(data + 1, size - 1);

    QByteArray whole = input;
    WebSocket::MessageState wholeMessage = atStart;
    const WebSocket::ClientFrames outcome = WebSocket::readClientFrames(&whole, &wholeMessage);
    FUZZ_ASSERT(input.endsWith(whole),
                QStringLiteral("the buffer is not what is left of the input"));
    switch (outcome.outcome) {
    case WebSocket::ClientFrames::NeedMore:
        FUZZ_ASSERT(outcome.closeCode == 0, QStringLiteral("a code without a close"));
        break;
    case WebSocket::ClientFrames::Close:
        FUZZ_ASSERT(isEchoedCode(outcome.closeCode),
                    QStringLiteral("echoes code %1").arg(outcome.closeCode));
        break;
    case WebSocket::ClientFrames::Fail:
        FUZZ_ASSERT(isServerCode(outcome.closeCode),
                    QStringLiteral("fails with code %1").arg(outcome.closeCode));
        break;
    }
    FUZZ_ASSERT(outcome.pingPayload.size() <= WebSocket::kControlPayloadMax,
                QStringLiteral("a pong of %1 bytes owed").arg(outcome.pingPayload.size()));

    // The same bytes one at a time reach the same outcome at the same place,
    // owing a pong for the same ping.
    QByteArray piece;
    WebSocket::MessageState pieceMessage = atStart;
    WebSocket::ClientFrames seen;
    bool pinged = false;
    QByteArray lastPing;
    int fed = 0;
    while (fed < input.size() && seen.outcome == WebSocket::ClientFrames::NeedMore) {
        piece.append(input.at(fed++));
        seen = WebSocket::readClientFrames(&piece, &pieceMessage);
        if (seen.pinged) {
            pinged = true;
            lastPing = seen.pingPayload;
        }
    }
    FUZZ_ASSERT(seen.outcome == outcome.outcome && seen.closeCode == outcome.closeCode,
                QStringLiteral("another outcome byte by byte"));
    FUZZ_ASSERT(fed - piece.size() == input.size() - whole.size(),
                QStringLiteral("another place byte by byte"));
    FUZZ_ASSERT(pinged == outcome.pinged && lastPing == outcome.pingPayload,
                QStringLiteral("another pong owed byte by byte"));
    FUZZ_ASSERT(pieceMessage.open == wholeMessage.open && pieceMessage.text == wholeMessage.text &&
                    pieceMessage.utf8.isComplete() == wholeMessage.utf8.isComplete(),
                QStringLiteral("another message state byte by byte"));
    return 0;
}
