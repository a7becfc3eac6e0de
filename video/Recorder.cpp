#include "video/Recorder.h"

#include "video/DescriptorIo.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const AVRational kMicroseconds{1, AV_TIME_BASE};
const char kFragmentFlags[] = "frag_keyframe+empty_moov+default_base_moof";
const char kCreationTimeKey[] = "creation_time";
const QString kPartSuffix = QStringLiteral("_часть%1");
// MP4 box header: 32-bit size and type, then a 64-bit size when the first
// is 1; a size of 0 runs to the end of the file.
constexpr int kBoxHeaderBytes = 8;
constexpr int kLargeBoxHeaderBytes = 16;
constexpr int kBoxTypeOffset = 4;
constexpr int kBoxTypeBytes = 4;
constexpr quint64 kLargeSizeMarker = 1;
constexpr quint64 kToEndMarker = 0;

qint64 arrived(qint64 arrivalUs)
{
    return arrivalUs == Recorder::kArrivedNow ? av_gettime_relative() : arrivalUs;
}

// ISO 8601 in UTC, as FFmpeg's muxers read it.
QByteArray creationTimeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

qint64 toUs(qint64 ts, AVRational timeBase)
{
    return av_rescale_q(ts, timeBase, kMicroseconds);
}

// Cuts a fragmented MP4 back to the end of its last whole fragment. A write
// error leaves the fragment being written cut short, and its packets would
// reach players, and the rewrite into a plain MP4, as damaged frames.
void trimToWholeFragments(CreatedFile &file)
{
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0)
        return;
    const qint64 end = qint64(info.st_size);
    qint64 offset = 0;
    qint64 whole = 0; // end of the last box that leaves no fragment half done
    while (end - offset >= kBoxHeaderBytes) {
        uchar bytes[kLargeBoxHeaderBytes];
        const ssize_t got = ::pread(file.fd(), bytes, sizeof bytes, off_t(offset));
        if (got < kBoxHeaderBytes)
            break;
        quint64 size = qFromBigEndian<quint32>(bytes);
        if (size == kLargeSizeMarker) {
            if (got < kLargeBoxHeaderBytes)
                break;
            size = qFromBigEndian<quint64>(bytes + kBoxHeaderBytes);
        } else if (size == kToEndMarker) {
            size = quint64(end - offset);
        }
        if (size < quint64(kBoxHeaderBytes) || size > quint64(end - offset))
            break;
        offset += qint64(size);
        // A fragment's index (moof) is whole only with the media after it.
        if (std::memcmp(bytes + kBoxTypeOffset, "moof", kBoxTypeBytes) != 0)
            whole = offset;
    }
    if (whole < end)
        file.resize(whole);
}

// Whether the file's first video packet is a whole key frame: a part cut
// short by a write error plays only when its opening key frame made it to
// the disk complete (the demuxer flags a packet cut by the end of the file).
bool startsWithWholeKeyFrame(const CreatedFile &file)
{
    AVFormatContext *input = nullptr;
    AVIOContext *io = nullptr;
    if (DescriptorIo::openInput(file.fd(), &input, &io) < 0)
        return false;
    int video = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            video = int(i);
            break;
        }
    }
    bool whole = false;
    AVPacket *packet = video >= 0 ? av_packet_alloc() : nullptr;
    while (packet && av_read_frame(input, packet) >= 0) {
        const bool isVideo = packet->stream_index == video;
        whole =
            isVideo && (packet->flags & AV_PKT_FLAG_KEY) && !(packet->flags & AV_PKT_FLAG_CORRUPT);
        av_packet_unref(packet);
        if (isVideo)
            break;
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    DescriptorIo::close(&io);
    return whole;
}

} // namespace

Recorder::Recorder()
    : startUs(AV_NOPTS_VALUE), keyPtsUs(AV_NOPTS_VALUE), lastDts{AV_NOPTS_VALUE, AV_NOPTS_VALUE},
      wrapBits{TimelineBridge::kNoWrap, TimelineBridge::kNoWrap}
{
}

Recorder::~Recorder()
{
    if (output)
        finish();
}

bool Recorder::fitsMp4(AVCodecID videoCodec, AVCodecID audioCodec)
{
    const bool videoFits = videoCodec == AV_CODEC_ID_H264 || videoCodec == AV_CODEC_ID_HEVC;
    const bool audioFits = audioCodec == AV_CODEC_ID_NONE || audioCodec == AV_CODEC_ID_AAC;
    return videoFits && audioFits;
}

QString Recorder::partPath(const QString &base, int partsOpened, bool mp4File)
{
    QString path = base;
    if (partsOpened >= 1)
        path += kPartSuffix.arg(partsOpened + 1);
    return path + (mp4File ? QStringLiteral(".mp4") : QStringLiteral(".mkv"));
}

std::unique_ptr<Recorder> Recorder::open(const QString &path, const AVCodecParameters *videoParams,
                                         const AVCodecParameters *audioParams, bool audioFromSide,
                                         const QDateTime &created, QString *error,
                                         std::shared_ptr<const OpenedFolder> folder)
{
    if (!videoParams)
        return nullptr;
    const bool withAudio = audioParams && audioParams->codec_id != AV_CODEC_ID_NONE;
    const bool mp4File =
        fitsMp4(videoParams->codec_id, withAudio ? audioParams->codec_id : AV_CODEC_ID_NONE);
    std::unique_ptr<Recorder> recorder(new Recorder);
    const QFileInfo wanted(path);
    const QString why =
        folder ? recorder->file.createIn(std::move(folder), wanted.path(),
                                         wanted.completeBaseName(), wanted.suffix())
               : recorder->file.create(wanted.path(), wanted.completeBaseName(), wanted.suffix());
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return nullptr;
    }
    recorder->filePath = recorder->file.path();
    recorder->mp4 = mp4File;
    if (recorder->attempt(mp4File, videoParams, withAudio ? audioParams : nullptr, created)) {
        recorder->fromSide = withAudio && audioFromSide;
        return recorder;
    }
    if (withAudio && recorder->attempt(mp4File, videoParams, nullptr, created))
        return recorder;
    recorder->file.remove();
    if (error)
        *error = QStringLiteral("заголовок файла не записан");
    return nullptr;
}

bool Recorder::attempt(bool mp4File, const AVCodecParameters *videoParams,
                       const AVCodecParameters *audioParams, const QDateTime &created)
{
    const QByteArray name = QFile::encodeName(file.path());
    AVFormatContext *context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, mp4File ? "mp4" : "matroska",
                                       name.constData()) < 0 ||
        !context)
        return false;

    bool ok = false;
    AVDictionary *options = nullptr;
    video = -1;
    audio = -1;
    AVStream *videoOut = avformat_new_stream(context, nullptr);
    if (videoOut && avcodec_parameters_copy(videoOut->codecpar, videoParams) >= 0) {
        videoOut->codecpar->codec_tag = 0;
        // Players on Apple systems want HEVC tagged "hvc1", not the muxer's default "hev1".
        if (mp4File && videoParams->codec_id == AV_CODEC_ID_HEVC)
            videoOut->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        videoOut->time_base = AVRational{1, kVideoTimeBase};
        video = 0;
        ok = true;
    }
    if (ok && audioParams) {
        AVStream *audioOut = avformat_new_stream(context, nullptr);
        ok = audioOut && avcodec_parameters_copy(audioOut->codecpar, audioParams) >= 0;
        if (ok) {
            audioOut->codecpar->codec_tag = 0;
            const int rate =
                audioParams->sample_rate > 0 ? audioParams->sample_rate : kFallbackAudioRate;
            audioOut->time_base = AVRational{1, rate};
            audio = 1;
        }
    }
    if (ok && mp4File)
        av_dict_set(&options, "movflags", kFragmentFlags, 0);
    // Both muxers write it into the header (MP4's movie box, Matroska's
    // DateUTC); the rewrite into a plain MP4 carries it over.
    if (ok && created.isValid())
        av_dict_set(&context->metadata, kCreationTimeKey, creationTimeText(created).constData(), 0);
    AVIOContext *written = ok ? DescriptorIo::open(file.fd(), DescriptorIo::Mode::Write) : nullptr;
    ok = written != nullptr;
    if (ok) {
        DescriptorIo::attach(context, written);
        ok = avformat_write_header(context, &options) >= 0;
    }
    av_dict_free(&options);
    if (!ok) {
        avformat_free_context(context);
        DescriptorIo::close(&written);
        // The next try starts from an empty file.
        file.resize(0);
        return false;
    }
    output = context;
    io = written;
    return true;
}

void Recorder::setSourceWrap(int index, int bits)
{
    if (index >= 0 && index < 2)
        wrapBits[index] = bits;
}

void Recorder::setStart(const AVPacket *keyFrame, AVRational timeBase, qint64 arrivalUs)
{
    const qint64 pts = keyFrame->pts != AV_NOPTS_VALUE ? keyFrame->pts : keyFrame->dts;
    const qint64 dts = keyFrame->dts != AV_NOPTS_VALUE ? keyFrame->dts : keyFrame->pts;
    if (dts == AV_NOPTS_VALUE)
        return;
    startUs = toUs(dts, timeBase);
    keyPtsUs = toUs(pts, timeBase);
    bridge.start(startUs, arrived(arrivalUs));
}

bool Recorder::write(const AVPacket *packet, AVRational timeBase, int index, qint64 frameDuration,
                     qint64 arrivalUs)
{
    if (failure)
        return false;
    if (!output || index < 0 || startUs == AV_NOPTS_VALUE)
        return true;
    qint64 pts = packet->pts;
    qint64 dts = packet->dts;
    if (pts == AV_NOPTS_VALUE)
        pts = dts;
    if (dts == AV_NOPTS_VALUE)
        dts = pts;
    if (pts == AV_NOPTS_VALUE)
        return true;
    const qint64 duration =
        packet->duration > 0 ? packet->duration : (index == video ? frameDuration : 0);
    bridge.placeTicks(index, &pts, &dts, duration, timeBase, wrapBits[index], arrived(arrivalUs));
    const qint64 ptsUs = toUs(pts, timeBase);
    const qint64 dtsUs = toUs(dts, timeBase);
    if (ptsUs < startUs || dtsUs < startUs)
        return true;
    // Leading pictures of an open GOP refer to the previous GOP, which the
    // file does not have.
    if (index == video && ptsUs < keyPtsUs)
        return true;

    AVPacket *clone = av_packet_clone(packet);
    if (!clone)
        return fail(AVERROR(ENOMEM));
    const AVRational outBase = output->streams[index]->time_base;
    clone->duration = duration > 0 ? av_rescale_q(duration, timeBase, outBase) : 0;
    return writeRebased(clone, index, ptsUs, dtsUs);
}

bool Recorder::writeSide(const AVPacket *packet, qint64 arrivalUs)
{
    if (failure)
        return false;
    if (!output || !fromSide || audio < 0 || startUs == AV_NOPTS_VALUE ||
        packet->pts == AV_NOPTS_VALUE)
        return true;
    const qint64 shift =
        bridge.place(audio, packet->pts, std::max<qint64>(packet->duration, 0), arrived(arrivalUs));
    const qint64 ptsUs = packet->pts + shift;
    const qint64 dtsUs = ptsUs;
    if (ptsUs < startUs)
        return true;
    AVPacket *clone = av_packet_clone(packet);
    if (!clone)
        return fail(AVERROR(ENOMEM));
    const AVRational outBase = output->streams[audio]->time_base;
    clone->duration =
        clone->duration > 0 ? av_rescale_q(clone->duration, kMicroseconds, outBase) : 0;
    return writeRebased(clone, audio, ptsUs, dtsUs);
}

// Takes the clone; its timestamps become (time - start) in the output time
// base, with the decoding time forced above the previous one of the stream.
bool Recorder::writeRebased(AVPacket *clone, int index, qint64 ptsUs, qint64 dtsUs)
{
    const AVRational outBase = output->streams[index]->time_base;
    clone->stream_index = index;
    clone->pts = av_rescale_q(ptsUs - startUs, kMicroseconds, outBase);
    clone->dts = av_rescale_q(dtsUs - startUs, kMicroseconds, outBase);
    clone->pos = -1;
    qint64 &last = lastDts[index];
    if (last != AV_NOPTS_VALUE && clone->dts <= last) {
        clone->dts = last + 1;
        if (clone->pts < clone->dts)
            clone->pts = clone->dts;
    }
    last = clone->dts;
    const int result = av_interleaved_write_frame(output, clone);
    av_packet_free(&clone);
    return result >= 0 || fail(result);
}

// Keeps the first error only: later ones follow from it.
bool Recorder::fail(int code)
{
    if (!failure)
        failure = code;
    return false;
}

std::unique_ptr<CreatedFile> Recorder::finish()
{
    if (!output)
        return nullptr;
    // Fragmented MP4 makes the trailer return a positive value: only a
    // negative one is a failure, and even then what was written stays.
    const int trailer = av_write_trailer(output);
    if (trailer < 0)
        fail(trailer);
    avformat_free_context(output);
    output = nullptr;
    const int flushed = DescriptorIo::close(&io);
    if (flushed < 0)
        fail(flushed);
    if (failure && mp4)
        trimToWholeFragments(file);
    if (failure && !startsWithWholeKeyFrame(file)) {
        file.remove();
        fileRemoved = true;
        return nullptr;
    }
    if (!mp4) {
        file.close();
        return nullptr;
    }
    return std::make_unique<CreatedFile>(std::move(file));
}
