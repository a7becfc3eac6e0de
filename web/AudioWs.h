#pragma once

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
// messages, after the text message {"rate":16000}. A child of the client
// socket, so it goes with the connection.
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

    AudioWs(QTcpSocket *socket, std::shared_ptr<StreamDecoder> decoder, const WebLimits &limits);
    ~AudioWs() override;

    void pump();
    // Idempotent: detaches from the decoder and closes the connection once
    // its pending bytes are out.
    void shutdown();
    // Ends the stream as a failure does (the session or the right is gone).
    void end();
    // The samples waiting for the pump, for the web side's budget.
    qint64 held() const;

private:
    // Idempotent: stops the pump and leaves the decoder without touching the
    // socket, which may be inside its destructor when it reports the
    // disconnect (this object is its child).
    void detach();

    QPointer<QTcpSocket> socket;
    std::shared_ptr<StreamDecoder> decoder;
    std::shared_ptr<St> buffer;
    int sinkId = 0;
    QTimer pumpTimer;
    qint64 startedAt = 0;
    qint64 lastData = 0;
    bool started = false;
    const WebLimits &limits;
};
