#include "web/AudioWs.h"

#include "video/StreamDecoder.h"
#include "web/WebSocket.h"

#include <QTcpSocket>

namespace {

// The close's reason when the sound stopped coming from a source that runs.
const QByteArray kSilenceReason = QByteArrayLiteral("silence");

} // namespace

AudioWs::AudioWs(QTcpSocket *socket, const ClientLink &link, std::shared_ptr<StreamDecoder> decoder,
                 const WebLimits &limits)
    : QObject(socket), socket(socket), link(link), decoder(std::move(decoder)),
      buffer(std::make_shared<St>()), limits(limits)
{
    buffer->maxBytes = limits.audioRingBytes;
    std::shared_ptr<St> held = buffer;
    sinkId = this->decoder->addPcmSink([held](const short *samples, int count) {
        std::lock_guard<std::mutex> lock(held->mutex);
        held->pcm.append(reinterpret_cast<const char *>(samples), count * 2);
        if (held->pcm.size() > held->maxBytes)
            held->pcm.remove(0, held->pcm.size() - held->maxBytes);
    });
    pumpTimer.setInterval(limits.audioPumpMs);
    connect(&pumpTimer, &QTimer::timeout, this, &AudioWs::pump);
    pumpTimer.start();
    startedAt = limits.now();
    connect(socket, &QTcpSocket::disconnected, this, &AudioWs::detach);
}

AudioWs::~AudioWs()
{
    detach();
}

void AudioWs::pump()
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        shutdown();
        return;
    }
    // Read before the samples are taken, so that the last of them go out
    // ahead of the end.
    const int source = decoder->state;
    const bool sourceEnded = source == StreamDecoder::kPlaybackEndedState || source == StreamDecoder::kStoppedState;
    QByteArray pcm;
    {
        std::lock_guard<std::mutex> lock(buffer->mutex);
        pcm.swap(buffer->pcm);
    }
    const qint64 now = limits.now();
    if (!pcm.isEmpty()) {
        if (!started) {
            socket->write(WebSocket::wsFrame(WebSocket::Text, "{\"rate\":16000}"));
            started = true;
        }
        lastData = now;
        // A browser behind skips sound rather than lagging.
        if (link.waiting() <= limits.audioBacklogBytes)
            socket->write(WebSocket::wsFrame(WebSocket::Binary, pcm));
        if (!sourceEnded)
            return;
    } else if (!started) {
        const qint64 waited = now - startedAt;
        if (waited <= limits.audioNoSourceMs && !sourceEnded)
            return;
        const bool noSource = sourceEnded || (decoder->state == 1 && !decoder->hasAudio &&
                                              decoder->httpAudioState == 0);
        if (!noSource && waited <= limits.audioGiveUpMs)
            return;
        socket->write(WebSocket::wsFrame(WebSocket::Text, "{\"error\":\"noaudio\"}"));
        socket->write(WebSocket::wsFrame(WebSocket::Close, QByteArray()));
        shutdown();
        return;
    }
    if (sourceEnded)
        close(WebSocket::NormalClosure);
    else if (now - lastData > limits.audioSilenceMs)
        close(WebSocket::InternalError, kSilenceReason);
}

qint64 AudioWs::held() const
{
    std::lock_guard<std::mutex> lock(buffer->mutex);
    return buffer->pcm.capacity();
}

void AudioWs::end()
{
    if (decoder && socket && socket->state() == QAbstractSocket::ConnectedState)
        close(WebSocket::PolicyViolation, WebSocket::kAccessEndedReason);
    else
        shutdown();
}

void AudioWs::close(int code, const QByteArray &reason)
{
    socket->write(WebSocket::closeFrame(code, reason));
    shutdown();
}

void AudioWs::shutdown()
{
    if (!decoder)
        return;
    detach();
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
}

void AudioWs::detach()
{
    if (!decoder)
        return;
    pumpTimer.stop();
    decoder->removePcmSink(sinkId);
    decoder.reset();
}
