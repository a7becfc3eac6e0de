// Opening a session's input by its address, with the RTSP transport the
// server takes.

#include "video/StreamSession.h"

#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "video/InputHeaders.h"
#include "video/RtspSeek.h"
#include "video/StreamDecoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <cerrno>

namespace {

// FFmpeg's answer when the server refused the transport asked for at SETUP
// (RTSP 461 "Unsupported transport"), there being no other one to try.
const int kTransportRefused = AVERROR(EPROTONOSUPPORT);

QString transportName(bool tcp)
{
    return tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

bool isRtsp(const QString &address)
{
    return address.startsWith(QLatin1String("rtsp"), Qt::CaseInsensitive);
}

} // namespace

int StreamSession::openUrl(const QString &working, const QByteArray &whitelist)
{
    const bool first = d.sessionTcp;
    const int result = openUrlOver(working, whitelist, first);
    if (result != kTransportRefused || !isRtsp(working) || d.stopFlag)
        return result;
    // A server that offers one transport only: the other one, at once.
    const int other = openUrlOver(working, whitelist, !first);
    if (other == kTransportRefused) {
        transportsRefused = true;
    } else if (other >= 0) {
        d.sessionTcp = !first;
        StreamLog::write(QStringLiteral("%1: сервер не принимает транспорт %2 — поток идёт по %3")
                             .arg(maskedUrl(d.url), transportName(first), transportName(!first)));
    }
    return other;
}

int StreamSession::openUrlOver(const QString &working, const QByteArray &whitelist, bool tcp)
{
    // A failed open frees the demuxer context.
    if (!input) {
        input = avformat_alloc_context();
        if (!input)
            return AVERROR(ENOMEM);
        input->interrupt_callback.callback = &StreamSession::interruptCb;
        input->interrupt_callback.opaque = &d;
    }
    AVDictionary *options =
        inputOptions(tcp, d.playback, offset, clock, rtspseek::hasClockOption(), &seekAfterOpen);
    av_dict_set(&options, "protocol_whitelist", whitelist.constData(), 0);
    const QByteArray headers = InputHeaders::forUrl(working);
    if (!headers.isEmpty())
        av_dict_set(&options, "headers", headers.constData(), 0);
    d.ioDeadline = av_gettime_relative() + kIoTimeoutUs;
    const int result = avformat_open_input(&input, working.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    return result;
}
