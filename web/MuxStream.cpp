#include "web/MuxStream.h"

#include "video/StreamDecoder.h"
#include "web/MuxState.h"
#include "web/WebReply.h"
#include "web/WebSocket.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

MuxStream::MuxStream(QTcpSocket *socket, const ClientLink &link,
                     std::shared_ptr<StreamDecoder> decoder, bool ws, const WebLimits &limits)
    : QObject(socket), socket(socket), link(link), decoder(std::move(decoder)),
      state(std::make_shared<MuxState>(limits.muxOutMaxBytes)),
      backlog(limits.streamBacklogMs, limits.streamBacklogMinBytes, limits.socketMaxBytes), ws(ws),
      limits(limits)
{
    std::shared_ptr<MuxState> held = state;
    sinkId = this->decoder->addSink([held](const AVFormatContext *demuxer, const AVPacket *packet,
                                           int videoIndex, int, int sessionNo) {
        held->sink(demuxer, packet, videoIndex, sessionNo);
    });
    startedAt = limits.now();
    pumpTimer.setInterval(limits.muxPumpMs);
    connect(&pumpTimer, &QTimer::timeout, this, &MuxStream::pump);
    pumpTimer.start();
    connect(socket, &QTcpSocket::disconnected, this, &MuxStream::detach);
}

MuxStream::~MuxStream()
{
    detach();
}

void MuxStream::pump()
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        shutdown();
        return;
    }
    // Read before the output is taken, so that whatever the muxer made
    // before the source ended goes out ahead of the end.
    const int source = decoder->state;
    const bool sourceEnded = source == StreamDecoder::kPlaybackEndedState || source == StreamDecoder::kStoppedState;
    if (source == StreamDecoder::kPlaybackEndedState)
        state->flushEnd();
    const MuxState::Drain drain = state->take();
    if (!started && drain.codec.isEmpty()) {
        if (drain.failed) {
            refuse(drain.error == QLatin1String("codec") ? QStringLiteral("codec")
                                                         : QStringLiteral("novideo"));
        } else if (sourceEnded || limits.now() - startedAt > limits.muxCodecWaitMs) {
            refuse(QStringLiteral("novideo"));
        }
        return;
    }
    if (!started) {
        if (ws) {
            socket->write(WebSocket::wsFrame(
                WebSocket::Text,
                QJsonDocument(QJsonObject{{QStringLiteral("codec"), drain.codec}})
                    .toJson(QJsonDocument::Compact)));
        } else {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nX-Codec: " +
                          drain.codec.toLatin1() +
                          "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n" +
                          WebReply::securityLines() + "\r\n");
        }
        started = true;
    }
    backlog.produced(drain.out.size());
    if (!drain.out.isEmpty()) {
        if (ws)
            socket->write(WebSocket::wsFrame(WebSocket::Binary, drain.out));
        else
            socket->write(QByteArray::number(drain.out.size(), 16) + "\r\n" + drain.out + "\r\n");
    }
    // A source that has ended gives its end however slow the browser: all
    // of it is on its way already.
    if (drain.failed)
        endStarted(WebSocket::InternalError, drain.error.toLatin1());
    else if (sourceEnded)
        endStarted(WebSocket::NormalClosure);
    else if (link.waiting() > backlog.maxBytes())
        endStarted(WebSocket::PolicyViolation, WebSocket::kTooSlowReason);
}

void MuxStream::end()
{
    if (!decoder || !socket || socket->state() != QAbstractSocket::ConnectedState) {
        shutdown();
        return;
    }
    if (started)
        endStarted(WebSocket::PolicyViolation, WebSocket::kAccessEndedReason);
    else
        refuse(QStringLiteral("novideo"));
}

qint64 MuxStream::held() const
{
    return state->held();
}

void MuxStream::refuse(const QString &word)
{
    if (ws) {
        socket->write(WebSocket::wsFrame(WebSocket::Text,
                                         QJsonDocument(QJsonObject{{QStringLiteral("error"), word}})
                                             .toJson(QJsonDocument::Compact)));
        socket->write(WebSocket::wsFrame(WebSocket::Close, QByteArray()));
    } else {
        WebReply::send(socket, word == QLatin1String("codec") ? 415 : 503, "text/plain",
                       "no video");
    }
    shutdown();
}

void MuxStream::endStarted(int closeCode, const QByteArray &reason)
{
    if (ws)
        socket->write(WebSocket::closeFrame(closeCode, reason));
    else if (closeCode == WebSocket::NormalClosure)
        socket->write("0\r\n\r\n");
    else
        link.cutShort();
    shutdown();
}

void MuxStream::shutdown()
{
    if (!decoder)
        return;
    detach();
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
}

void MuxStream::detach()
{
    if (!decoder)
        return;
    pumpTimer.stop();
    decoder->removeSink(sinkId);
    decoder.reset();
}
