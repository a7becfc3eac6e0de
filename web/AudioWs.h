#pragma once

#include "web/ClientLink.h"
#include "web/WebLimits.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <mutex>

class QTcpSocket;
class StreamDecoder;

// One browser's sound: the decoder's 16 kHz mono samples collected by a PCM
// sink on the decoder's thread and sent every 40 ms as WebSocket binary
// messages, after the text message {"rate":16000}. A browser behind skips
// sound: nothing is sent while what waits for it, wherever it waits, holds
// more than the backlog. The close says which end it is: the source's own
// (normal), sound that stopped coming ("silence"), or a session or right
// that has gone. A child of the client socket, so it goes with the
// connection.
class AudioWs : public QObject {
    Q_OBJECT

public:
    // The samples waiting for the pump; the oldest are dropped past the
    // ring's size, so a stalled pump sends only the newest sound.
    struct St {
        std::mutex mutex;
        QByteArray pcm;
        int maxBytes = 64000;
    };

    AudioWs(QTcpSocket *socket, const ClientLink &link, std::shared_ptr<StreamDecoder> decoder,
            const WebLimits &limits);
    ~AudioWs() override;

    void pump();
    // Idempotent: detaches from the decoder and closes the connection once
    // its pending bytes are out.
    void shutdown();
    // Ends the stream as one whose session or right is gone.
    void end();
    // The samples waiting for the pump, for the web side's budget.
    qint64 held() const;

private:
    // Idempotent: stops the pump and leaves the decoder without touching the
    // socket, which may be inside its destructor when it reports the
    // disconnect (this object is its child).
    void detach();

    // The close with the code and reason, then shutdown.
    void close(int code, const QByteArray &reason = QByteArray());

    QPointer<QTcpSocket> socket;
    const ClientLink link;
    std::shared_ptr<StreamDecoder> decoder;
    std::shared_ptr<St> buffer;
    int sinkId = 0;
    QTimer pumpTimer;
    qint64 startedAt = 0;
    qint64 lastData = 0;
    bool started = false;
    const WebLimits &limits;
};
