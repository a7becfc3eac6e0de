#pragma once

#include <QString>

#include <functional>

// How a stream address is opened over RTSP's two transports: over the one
// asked for first and, when the server refuses it at SETUP (461 Unsupported
// transport), over the other one at once. Live sessions and the stream
// check open addresses through it, so that a check succeeds exactly where
// live plays. Any thread; as blocking as the open it is given.
class TransportFallback {
public:
    // Opens the address over one transport (true: TCP); FFmpeg's result.
    using OpenOver = std::function<int(bool tcp)>;

    struct Opened {
        int result = 0;           // FFmpeg's result of the last attempt
        bool tcp = true;          // the transport of that attempt
        bool bothRefused = false; // the server took neither TCP nor UDP
    };

    // The second attempt is made only for an RTSP address (rtsp, rtsps, in
    // any case) whose server refused the first transport, and not once
    // stopped() is true.
    static Opened open(const QString &address, bool tcp, const OpenOver &openOver,
                       const std::function<bool()> &stopped);
    // "TCP" or "UDP".
    static QString name(bool tcp);
    // The operator's words for a server that took neither transport.
    static QString bothRefusedText();
};
