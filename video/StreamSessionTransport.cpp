// Opening a session's input by its address, with the RTSP transport the
// server takes.

#include "video/StreamSession.h"

#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "video/InputHeaders.h"
#include "video/RtspSeek.h"
#include "video/StreamDecoder.h"
#include "video/TransportFallback.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <cerrno>

int StreamSession::openUrl(const QString &working, const QByteArray &whitelist)
{
    const bool first = d.sessionTcp;
    const TransportFallback::Opened opened = TransportFallback::open(
        working, first, [&](bool tcp) { return openUrlOver(working, whitelist, tcp); },
        [this] { return d.stopFlag.load(); });
    transportsRefused = opened.bothRefused;
    if (opened.result >= 0 && opened.tcp != first) {
        d.sessionTcp = opened.tcp;
        StreamLog::write(QStringLiteral("%1: сервер не принимает транспорт %2 — поток идёт по %3")
                             .arg(maskedUrl(d.url), TransportFallback::name(first),
                                  TransportFallback::name(opened.tcp)));
    }
    return opened.result;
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
