#pragma once

#include "web/Utf8Validator.h"

#include <QByteArray>
#include <QString>

class QTcpSocket;
struct WebRequest;

// The server side of RFC 6455 as the media streams use it: the handshake,
// unmasked server frames, and the browser's frames read far enough to keep
// the protocol (ping, close, errors, text that is no UTF-8): the streams take
// no message from the browser.
namespace WebSocket {

enum Opcode { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// The close codes the server sends. A stream's end says which end it is, so
// that the browser can tell a source that played out (NormalClosure) from a
// browser too slow for its stream or one whose session or right has gone
// (PolicyViolation, with a reason) and from a stream that failed
// (InternalError, with the failure's word).
enum CloseCode {
    NormalClosure = 1000,
    ProtocolError = 1002,
    InvalidPayload = 1007,
    PolicyViolation = 1008,
    MessageTooBig = 1009,
    InternalError = 1011,
};

// The reasons of a stream's PolicyViolation close, which the browser reads
// (resources/web/rules.js).
constexpr char kTooSlowReason[] = "too slow";
constexpr char kAccessEndedReason[] = "access ended";

// The largest payload of a control frame.
constexpr int kControlPayloadMax = 125;

// Answers the upgrade with 101, hands the browser's frames to a
// BrowserFrames and returns true; otherwise answers 400 "websocket required"
// or 403 "origin" and returns false.
bool wsUpgrade(QTcpSocket *socket, const WebRequest &request);
// What wsUpgrade answers the request: 101, 400 without "Upgrade: websocket"
// and a key, 403 for an origin that does not match.
int upgradeStatus(const WebRequest &request);
// One final frame with the payload's length in the shortest form.
QByteArray wsFrame(int opcode, const QByteArray &payload);
// An empty origin passes; otherwise its host and port must spell the Host
// header exactly, so that a page of another site cannot open a stream with
// the browser's cookie.
bool originMatches(const QByteArray &origin, const QByteArray &host);

// A close frame with the code and the reason (a few ASCII words, cut to what
// a control frame holds) as its payload, or an empty one for code 0.
QByteArray closeFrame(int code, const QByteArray &reason = QByteArray());

// What a run of the browser's frames asks of the server.
struct ClientFrames {
    enum Outcome {
        NeedMore, // every whole frame is taken; more may follow
        Close,    // the browser closes: closeCode is echoed (0: it gave none)
        Fail,     // a frame breaks the protocol: the connection ends with closeCode
    };
    Outcome outcome = NeedMore;
    int closeCode = 0;
    // The browser pinged: a pong is owed for the last ping (RFC 6455 lets
    // one pong answer the pings before it).
    bool pinged = false;
    QByteArray pingPayload; // unmasked
};

// The browser's message in progress, carried from one run of frames to the
// next.
struct MessageState {
    bool open = false;  // a fragmented message has begun
    bool text = false;  // the message is text: its payload is checked as UTF-8
    Utf8Validator utf8; // what came of the text so far
};

// Drops the browser's whole frames from the front of *buffer, up to a close
// or a fault. A fault: any reserved bit or opcode, an unmasked frame, a
// control frame that is fragmented or longer than 125 bytes, a continuation
// without a message or a new message within one, a 64-bit length with its
// top bit set, or a close whose code may not be sent (ProtocolError); a close
// reason or a text message that is no UTF-8, checked frame by frame so that a
// character may be split between fragments (InvalidPayload); a payload past
// maxPayload (MessageTooBig; a browser sends no such message to a stream).
// A frame whose head is at fault, or a text frame that is no UTF-8, stays in
// *buffer.
ClientFrames readClientFrames(QByteArray *buffer, MessageState *message,
                              quint64 maxPayload = 65536);

} // namespace WebSocket
