// An in-memory NUT muxer writing into a caller's sink.
#include "protocols/NutWriter.h"

#include "protocols/FfmpegCompat.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferBytes = 32768;
constexpr AVRational kMillisecond{1, 1000};

int writeCb(void *opaque, AvioWriteBuffer data, int size)
{
    return (*static_cast<NutWriter::Sink *>(opaque))(data, size);
}

} // namespace

NutWriter::NutWriter(Sink sink) : m_sink(std::move(sink)) {}

NutWriter::~NutWriter()
{
    release();
}

bool NutWriter::prepare()
{
    if (m_context)
        return true;
    return avformat_alloc_output_context2(&m_context, nullptr, "nut", nullptr) >= 0 && m_context;
}

int NutWriter::addVideo(int codecId, int width, int height)
{
    if (!prepare())
        return -1;
    AVStream *stream = avformat_new_stream(m_context, nullptr);
    if (!stream)
        return -1;
    stream->time_base = kMillisecond;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AVCodecID(codecId);
    stream->codecpar->width = width;
    stream->codecpar->height = height;
    return stream->index;
}

int NutWriter::addAudio(int codecId, int sampleRate, int channels, int bitsPerCodedSample,
                        int blockAlign)
{
    if (!prepare())
        return -1;
    AVStream *stream = avformat_new_stream(m_context, nullptr);
    if (!stream)
        return -1;
    stream->time_base = kMillisecond;
    AVCodecParameters *par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AVCodecID(codecId);
    par->sample_rate = sampleRate;
    av_channel_layout_default(&par->ch_layout, channels);
    par->bits_per_coded_sample = bitsPerCodedSample;
    par->block_align = blockAlign;
    return stream->index;
}

bool NutWriter::begin()
{
    if (!prepare())
        return false;
    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferBytes));
    m_io = buffer
               ? avio_alloc_context(buffer, kIoBufferBytes, 1, &m_sink, nullptr, &writeCb, nullptr)
               : nullptr;
    if (!m_io) {
        av_free(buffer);
        release();
        return false;
    }
    m_context->pb = m_io;
    m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_write_header(m_context, nullptr) < 0) {
        release();
        return false;
    }
    avio_flush(m_io);
    m_open = m_io->error >= 0;
    if (!m_open)
        release();
    return m_open;
}

bool NutWriter::write(int stream, const QByteArray &payload, int64_t ptsMs, int64_t durationMs,
                      bool key)
{
    if (!m_open || stream < 0 || stream >= int(m_context->nb_streams))
        return false;
    AVPacket *packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, payload.size()) < 0) {
        av_packet_free(&packet);
        return false;
    }
    memcpy(packet->data, payload.constData(), size_t(payload.size()));
    const AVRational base = m_context->streams[stream]->time_base;
    packet->stream_index = stream;
    packet->pts = packet->dts = av_rescale_q(ptsMs, kMillisecond, base);
    packet->duration = av_rescale_q(durationMs, kMillisecond, base);
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    const int result = av_write_frame(m_context, packet);
    av_packet_free(&packet);
    avio_flush(m_io);
    return result >= 0 && m_io->error >= 0;
}

void NutWriter::finish()
{
    if (m_open) {
        av_write_trailer(m_context);
        avio_flush(m_io);
    }
    release();
}

void NutWriter::release()
{
    m_open = false;
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_context) {
        m_context->pb = nullptr;
        avformat_free_context(m_context);
        m_context = nullptr;
    }
}
