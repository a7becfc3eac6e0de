#pragma once

#include "web/BacklogBound.h"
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
class MuxStream : public QObject {
    Q_OBJECT

public:
    MuxStream(QTcpSocket *socket, std::shared_ptr<StreamDecoder> decoder, bool ws,
              const WebLimits &limits);
    ~MuxStream() override;

    void pump();
    // Idempotent: detaches from the decoder and closes the connection once
    // its pending bytes are out.
    void shutdown();
    // Ends the stream as a failure does (the session or the right is gone).
    void end();
    // What the stream holds beyond its socket's queue (MuxState::held), for
    // the web side's budget.
    qint64 held() const;

private:
    // Idempotent: stops the pump and leaves the decoder without touching the
    // socket, which may be inside its destructor when it reports the
    // disconnect (this object is its child).
    void detach();

    // Before the start: the error message or status; after: the close frame
    // or the last chunk. Then shutdown.
    void finish(const QString &word);

    QPointer<QTcpSocket> socket;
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
