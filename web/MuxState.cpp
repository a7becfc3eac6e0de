#include "web/MuxState.h"

#include "web/CodecString.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

constexpr int kIoBufferBytes = 65536;

} // namespace

MuxState::MuxState(qint64 outMaxBytes)
    : firstTs(AV_NOPTS_VALUE), lastDts(AV_NOPTS_VALUE), outMaxBytes(outMaxBytes)
{
}

MuxState::~MuxState()
{
    release();
}

void MuxState::release()
{
    if (!mux)
        return;
    if (mux->pb) {
        av_freep(&mux->pb->buffer);
        avio_context_free(&mux->pb);
    }
    avformat_free_context(mux);
    mux = nullptr;
}

void MuxState::setError(const QString &word)
{
    std::lock_guard<std::mutex> lock(mutex);
    failed = true;
    error = word;
}

MuxState::Drain MuxState::take()
{
    Drain drain;
    std::lock_guard<std::mutex> lock(mutex);
    // The header is written before the codec string is known: handed out
    // alone, it would go nowhere, as the stream starts with the codec.
    if (!codec.isEmpty())
        drain.out.swap(out);
    drain.codec = codec;
    drain.failed = failed;
    drain.error = error;
    return drain;
}

qint64 MuxState::held() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return out.capacity() + frameInMuxer;
}

void MuxState::flushEnd()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failed)
            return;
    }
    if (!mux)
        return;
    if (av_write_frame(mux, nullptr) < 0) {
        setError(QStringLiteral("write"));
        return;
    }
    avio_flush(mux->pb);
    std::lock_guard<std::mutex> lock(mutex);
    frameInMuxer = 0;
}

int MuxState::muxWrite(void *opaque, AvioWriteBuffer data, int size)
{
    auto *state = static_cast<MuxState *>(opaque);
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->out.size() > state->outMaxBytes) {
        state->failed = true;
        state->error = QStringLiteral("slow");
    } else {
        state->out.append(reinterpret_cast<const char *>(data), size);
    }
    return size;
}

void MuxState::sink(const AVFormatContext *demuxer, const AVPacket *packet, int videoIndex,
                    int sessionNo)
{
    if (failed || codecRefused || packet->stream_index != videoIndex || videoIndex < 0)
        return;
    if (session >= 0 && sessionNo != session) {
        // A reconnected decoder starts a new stream; the browser opens a new one.
        setError(QStringLiteral("reconnect"));
        return;
    }
    if (!mux) {
        // A key frame without any timestamp would be dropped by write: the
        // stream would begin with pictures that need it.
        const bool timed = packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE;
        if (!(packet->flags & AV_PKT_FLAG_KEY) || !timed)
            return;
        const AVCodecID id = demuxer->streams[videoIndex]->codecpar->codec_id;
        if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC) {
            codecRefused = true;
            setError(QStringLiteral("codec"));
            return;
        }
        session = sessionNo;
        inTimeBase = demuxer->streams[videoIndex]->time_base;
        inWrapBits = demuxer->streams[videoIndex]->pts_wrap_bits;
        if (!open(demuxer, packet, videoIndex))
            return;
    }
    write(packet);
}

bool MuxState::open(const AVFormatContext *demuxer, const AVPacket *key, int videoIndex)
{
    const AVCodecParameters *source = demuxer->streams[videoIndex]->codecpar;
    if (avformat_alloc_output_context2(&mux, nullptr, "mp4", nullptr) < 0 || !mux) {
        mux = nullptr;
        setError(QStringLiteral("mux"));
        return false;
    }
    AVStream *stream = avformat_new_stream(mux, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, source) < 0) {
        release();
        setError(QStringLiteral("mux"));
        return false;
    }
    const bool hevc = source->codec_id == AV_CODEC_ID_HEVC;
    stream->codecpar->codec_tag = hevc ? MKTAG('h', 'v', 'c', '1') : 0;
    if (stream->codecpar->extradata_size <= 0) {
        // Cameras that send their parameter sets in band only: the key frame
        // carries them.
        const QByteArray sets = CodecString::parameterSets(
            source->codec_id,
            QByteArray::fromRawData(reinterpret_cast<const char *>(key->data), key->size));
        if (!sets.isEmpty()) {
            auto *extradata =
                static_cast<uint8_t *>(av_mallocz(size_t(sets.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
            if (extradata) {
                memcpy(extradata, sets.constData(), size_t(sets.size()));
                av_freep(&stream->codecpar->extradata);
                stream->codecpar->extradata = extradata;
                stream->codecpar->extradata_size = sets.size();
            }
        }
    }
    stream->time_base = AVRational{1, 90000};

    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBufferBytes));
    AVIOContext *io = buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr,
                                                  &MuxState::muxWrite, nullptr)
                             : nullptr;
    if (!io) {
        av_free(buffer);
        release();
        setError(QStringLiteral("mux"));
        return false;
    }
    mux->pb = io;
    mux->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+empty_moov+default_base_moof+frag_every_frame+skip_trailer",
                0);
    const int header = avformat_write_header(mux, &options);
    av_dict_free(&options);
    if (header < 0) {
        release();
        setError(QStringLiteral("header"));
        return false;
    }
    avio_flush(mux->pb);
    const AVCodecParameters *written = mux->streams[0]->codecpar;
    const QString text = CodecString::fromExtradata(
        source->codec_id,
        QByteArray(reinterpret_cast<const char *>(written->extradata),
                   qMax(0, written->extradata_size)));
    std::lock_guard<std::mutex> lock(mutex);
    codec = text;
    return true;
}

void MuxState::write(const AVPacket *packet)
{
    if (packet->dts == AV_NOPTS_VALUE && packet->pts == AV_NOPTS_VALUE)
        return;
    AVPacket *clone = av_packet_clone(packet);
    if (!clone) {
        setError(QStringLiteral("write"));
        return;
    }
    sourceClock.placePacket(0, clone, inTimeBase, inWrapBits);
    const AVRational outBase = mux->streams[0]->time_base;
    int64_t d = 0;
    int64_t p = 0;
    if (clone->dts != AV_NOPTS_VALUE) {
        if (firstTs == AV_NOPTS_VALUE)
            firstTs = clone->dts;
        d = av_rescale_q(clone->dts - firstTs, inTimeBase, outBase);
        p = clone->pts != AV_NOPTS_VALUE ? av_rescale_q(clone->pts - firstTs, inTimeBase, outBase)
                                         : d;
    } else {
        if (firstTs == AV_NOPTS_VALUE)
            firstTs = clone->pts;
        d = p = av_rescale_q(clone->pts - firstTs, inTimeBase, outBase);
    }
    // The MP4 muxer refuses a decoding time that does not rise.
    const int64_t dts = (lastDts == AV_NOPTS_VALUE || d > lastDts) ? d : lastDts + 1;
    lastDts = dts;
    clone->dts = dts;
    clone->pts = qMax(p, dts);
    clone->duration = packet->duration > 0 ? av_rescale_q(packet->duration, inTimeBase, outBase) : 0;
    clone->stream_index = 0;
    clone->pos = -1;
    const int size = clone->size;
    const int result = av_write_frame(mux, clone);
    av_packet_free(&clone);
    if (result < 0) {
        setError(QStringLiteral("write"));
        return;
    }
    avio_flush(mux->pb);
    // The fragment of the frame before went out; this one waits in the muxer.
    std::lock_guard<std::mutex> lock(mutex);
    frameInMuxer = size;
}
