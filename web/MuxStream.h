#pragma once

#include "web/BacklogBound.h"
#include "web/ClientLink.h"
#include "web/WebLimits.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class MuxState;
class QTcpSocket;
class StreamDecoder;

// One browser's video stream: the decoder's packets re-muxed by a MuxState
// on the decoder's thread, drained into the socket every 20 ms as WebSocket
// binary messages or a chunked HTTP body. A child of the client socket, so
// it goes with the connection.
//
// Only a source that has ended for good ends the stream as a whole answer
// (the last chunk, a normal close). A browser too slow for the stream (what
// waits for it, wherever it waits, holds more than the backlog's few
// seconds of video), a withdrawn session or right and a failure end it so
// that the browser can tell: over HTTP without the last chunk, over
// WebSocket with a close of its own code and reason.
class MuxStream : public QObject {
    Q_OBJECT

public:
    MuxStream(QTcpSocket *socket, const ClientLink &link, std::shared_ptr<StreamDecoder> decoder,
              bool ws, const WebLimits &limits);
    ~MuxStream() override;

    void pump();
    // Idempotent: detaches from the decoder and closes the connection once
    // its pending bytes are out.
    void shutdown();
    // Ends the stream as one whose session or right is gone.
    void end();
    // What the stream holds beyond its socket's queue (MuxState::held), for
    // the web side's budget.
    qint64 held() const;

private:
    // Idempotent: stops the pump and leaves the decoder without touching the
    // socket, which may be inside its destructor when it reports the
    // disconnect (this object is its child).
    void detach();

    // Before the start: the error message or status. Then shutdown.
    void refuse(const QString &word);
    // After the start: over WebSocket the close with the code and reason;
    // over HTTP the last chunk for NormalClosure (the source's own end)
    // only, as any other end must leave the answer incomplete. Then
    // shutdown.
    void endStarted(int closeCode, const QByteArray &reason = QByteArray());

    QPointer<QTcpSocket> socket;
    const ClientLink link;
    std::shared_ptr<StreamDecoder> decoder;
    std::shared_ptr<MuxState> state;
    int sinkId = 0;
    QTimer pumpTimer;
    bool started = false;
    qint64 startedAt = 0;
    BacklogBound backlog;
    const bool ws;
    const WebLimits &limits;
};
