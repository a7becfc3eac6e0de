// Playback of a HiChip memory-card interval, re-muxed from HX records to NUT.
#include "protocols/HiChipPlayback.h"

#include "protocols/VendorHttp.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace {

const QString kCodec = QStringLiteral("nut");
const QString kH264 = QStringLiteral("h264");
const QString kHevc = QStringLiteral("hevc");
constexpr int kFps = 25;
constexpr int kDefaultPort = 80;
constexpr int kSecondsPerDay = 86400;
constexpr int kEarlyHour = 1; // before 01:00 the day before is searched too
constexpr int kMaxDayAfterFrom = 1;
constexpr int64_t kFetchTimeoutUs = 10000000;
constexpr int kFetchChunkBytes = 65536;
constexpr int kAudioHeaderBytes = 4;
constexpr int kVideoPacketsToOpen = 25;
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;
constexpr int kAlawRate = 8000;
constexpr int kAlawBytesPerMs = 8;
constexpr int kAlawBits = 8;
constexpr uint32_t kHalfClock = 0x80000000u; // an audio stamp this far "ahead" lies behind

QString tr(const char *text)
{
    return QCoreApplication::translate("HiChip", text);
}

bool isH264Key(uint8_t nal)
{
    return (nal & 0x1D) == 5; // IDR slice (5) or sequence parameter set (7)
}

bool isHevcKey(uint8_t nal)
{
    const int type = (nal >> 1) & 0x3F;
    return type == 19 || type == 20 || type == 32 || type == 33; // IDR, VPS, SPS
}

// Whether an Annex B frame holds a key NAL unit.
bool isKeyFrame(const QByteArray &payload, bool hevc)
{
    const auto *data = reinterpret_cast<const uint8_t *>(payload.constData());
    const int size = payload.size();
    if (size <= 3)
        return false;
    for (int i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue; // a four-byte start code ends in the same three bytes
        const uint8_t nal = data[i + 3];
        if (hevc ? isHevcKey(nal) : isH264Key(nal))
            return true;
    }
    return false;
}

// The picture size of a key frame by FFmpeg's parser; invalid when unknown.
QSize pictureSize(const QByteArray &payload, AVCodecID codec)
{
    AVCodecParserContext *parser = av_parser_init(codec);
    const AVCodec *decoder = avcodec_find_decoder(codec);
    AVCodecContext *context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    QSize size;
    if (parser && context) {
        QByteArray padded = payload;
        padded.append(QByteArray(AV_INPUT_BUFFER_PADDING_SIZE, '\0'));
        uint8_t *out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser, context, &out, &outSize,
                         reinterpret_cast<const uint8_t *>(padded.constData()), payload.size(),
                         AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (parser->width > 0 && parser->height > 0)
            size = QSize(parser->width, parser->height);
        else if (context->width > 0 && context->height > 0)
            size = QSize(context->width, context->height);
    }
    avcodec_free_context(&context);
    if (parser)
        av_parser_close(parser);
    return size;
}

// An alarm recording lies wholly inside an ordinary one already kept.
bool covered(const HiChip::File &alarm, const QVector<HiChip::File> &files)
{
    return std::any_of(files.begin(), files.end(), [&](const HiChip::File &file) {
        return !file.alarm && file.start <= alarm.start && file.end >= alarm.end;
    });
}

} // namespace

HiChip::Playback::Playback() = default;

HiChip::Playback::~Playback()
{
    quit = true;
    ring.quit();
    if (reader.joinable())
        reader.join();
    muxer.reset();
}

QString HiChip::Playback::codec() const
{
    return kCodec;
}

int HiChip::Playback::fps() const
{
    return kFps;
}

bool HiChip::Playback::start(const QString &url, std::atomic<bool> *stopFlag, QString *error)
{
    stop = stopFlag;
    const QUrl parsed(url, QUrl::TolerantMode);
    const QUrlQuery query(parsed);
    from = QDateTime::fromSecsSinceEpoch(query.queryItemValue(QStringLiteral("from")).toLongLong())
               .toLocalTime();
    to = QDateTime::fromSecsSinceEpoch(query.queryItemValue(QStringLiteral("to")).toLongLong())
             .toLocalTime();
    if (!to.isValid() || to <= from)
        to = from.addSecs(kSecondsPerDay);

    DeviceInfo device;
    device.host = parsed.host(QUrl::FullyDecoded);
    device.port = parsed.port(kDefaultPort);
    device.user = parsed.userName(QUrl::FullyDecoded);
    device.password = parsed.password(QUrl::FullyDecoded);
    base = baseUrl(device.host, device.port, device.user, device.password);

    QDate day = from.date();
    if (from.time() < QTime(kEarlyHour, 0))
        day = day.addDays(-1);
    const QDate last = std::min(to.date(), from.date().addDays(kMaxDayAfterFrom));
    QVector<File> kept;
    QString dayError;
    for (; day <= last; day = day.addDays(1)) {
        QString searchError;
        for (const File &file : recordedDay(device, day, &searchError, stop)) {
            if (from < file.end && file.start < to)
                kept.append(file);
        }
        if (!searchError.isEmpty())
            dayError = searchError;
        if (stop && stop->load())
            return false;
    }
    for (const File &file : kept) {
        if (!file.alarm)
            files.append(file);
    }
    for (const File &file : kept) {
        if (file.alarm && !covered(file, files))
            files.append(file);
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const File &a, const File &b) { return a.start < b.start; });
    if (files.isEmpty()) {
        if (error)
            *error = dayError.isEmpty() ? tr("CamHi: нет записи с этого момента") : dayError;
        return false;
    }
    reader = std::thread([this] { loop(); });
    return true;
}

bool HiChip::Playback::waitHeader(int timeoutMs, std::atomic<bool> *stopFlag)
{
    return ring.waitReady(timeoutMs, stopFlag);
}

int HiChip::Playback::read(uint8_t *out, int size, std::atomic<bool> *stopFlag)
{
    return ring.read(out, size, stopFlag);
}

void HiChip::Playback::loop()
{
    for (int i = 0; i < files.size() && !quit; ++i) {
        const File &file = files.at(i);
        const int64_t skip = i == 0 && file.start < from ? file.start.msecsTo(from) : 0;
        if (!fetch(file, skip))
            break;
    }
    if (!quit) {
        if (!muxer && !pending.isEmpty() && openMuxer()) {
            for (const Pkt &pkt : qAsConst(pending))
                writePkt(pkt);
            pending.clear();
        }
        closeMuxer();
    }
    ring.markEnded();
}

bool HiChip::Playback::fetch(const File &file, int64_t skipMs)
{
    VendorHttp::Options options;
    options.timeoutUs = kFetchTimeoutUs;
    options.noReconnect = true;
    VendorHttp::Interrupt interrupt;
    interrupt.cancel = stop;
    interrupt.quit = &quit;
    int code = 0;
    AVIOContext *io = VendorHttp::open(base + file.path, options, &interrupt, &code);
    if (!io)
        return !quit;
    records.reset();
    firstTs = -1;
    videoCodec = file.path.endsWith(QLatin1String(".265")) ? kHevc : kH264;
    const int64_t startMs = file.start.toMSecsSinceEpoch();
    std::vector<unsigned char> chunk(kFetchChunkBytes);
    bool goOn = true;
    while (!quit) {
        const int got = avio_read(io, chunk.data(), kFetchChunkBytes);
        if (got <= 0)
            break;
        records.append(reinterpret_cast<const char *>(chunk.data()), got);
        if (parse(startMs, skipMs) == Step::End) {
            goOn = false;
            break;
        }
    }
    avio_closep(&io);
    return goOn && !quit;
}

HiChip::Playback::Step HiChip::Playback::parse(int64_t startMs, int64_t skipMs)
{
    Step step = Step::Go;
    RecordReader::Record record;
    while (step == Step::Go && records.next(&record)) {
        switch (record.kind) {
        case RecordReader::Record::H264:
            videoCodec = kH264;
            break;
        case RecordReader::Record::Hevc:
            videoCodec = kHevc;
            break;
        case RecordReader::Record::Video:
            step = frame(record.payload, record.ts, startMs, skipMs);
            break;
        case RecordReader::Record::Audio:
            if (record.payload.size() > kAudioHeaderBytes)
                audio(record.payload.mid(kAudioHeaderBytes), record.ts, startMs);
            break;
        }
    }
    return step;
}

HiChip::Playback::Step HiChip::Playback::frame(const QByteArray &payload, uint32_t ts,
                                               int64_t startMs, int64_t skipMs)
{
    int64_t rel = 0;
    if (firstTs < 0)
        firstTs = ts;
    else
        rel = uint32_t(ts - uint32_t(firstTs));
    const int64_t t = startMs + rel;
    if (t > to.toMSecsSinceEpoch())
        return Step::End;
    const bool key = isKeyFrame(payload, videoCodec == kHevc);
    if (!started) {
        if (!key || rel < skipMs)
            return Step::Go;
        started = true;
    }
    return emitPkt({false, payload, t - from.toMSecsSinceEpoch(), key});
}

void HiChip::Playback::audio(const QByteArray &payload, uint32_t ts, int64_t startMs)
{
    hasAudio = true;
    if (!started || firstTs < 0)
        return;
    const uint32_t rel = uint32_t(ts - uint32_t(firstTs));
    if (rel >= kHalfClock)
        return; // stamped before the file's first picture: not 49 days later
    emitPkt({true, payload, startMs + rel - from.toMSecsSinceEpoch(), false});
}

HiChip::Playback::Step HiChip::Playback::emitPkt(Pkt pkt)
{
    if (muxer) {
        writePkt(pkt);
        return Step::Go;
    }
    pendingBytes += pkt.data.size();
    pending.append(std::move(pkt));
    const auto videoCount =
        std::count_if(pending.begin(), pending.end(), [](const Pkt &p) { return !p.audio; });
    if ((hasAudio || videoCount >= kVideoPacketsToOpen) && openMuxer()) {
        for (const Pkt &held : qAsConst(pending))
            writePkt(held);
        pending.clear();
        pendingBytes = 0;
        return Step::Go;
    }
    if (pendingBytes <= int64_t(ring.limit()))
        return Step::Go;
    // Frames this large never open the muxer in time: end the playback
    // without a stream rather than hold them without bound.
    pending.clear();
    pendingBytes = 0;
    return Step::End;
}

bool HiChip::Playback::openMuxer()
{
    const AVCodecID codecId = videoCodec == kHevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    QSize size;
    const auto key = std::find_if(pending.begin(), pending.end(),
                                  [](const Pkt &p) { return !p.audio && p.key; });
    if (key != pending.end())
        size = pictureSize(key->data, codecId);
    if (!size.isValid())
        size = QSize(kDefaultWidth, kDefaultHeight);
    auto writer =
        std::make_unique<NutWriter>([this](const uint8_t *data, int n) { return write(data, n); });
    videoIndex = writer->addVideo(codecId, size.width(), size.height());
    audioIndex = hasAudio ? writer->addAudio(AV_CODEC_ID_PCM_ALAW, kAlawRate, 1, kAlawBits, 1) : -1;
    if (videoIndex < 0 || (hasAudio && audioIndex < 0) || !writer->begin())
        return false;
    muxer = std::move(writer);
    ring.markReady();
    return true;
}

void HiChip::Playback::writePkt(const Pkt &pkt)
{
    if (!muxer || (pkt.audio && audioIndex < 0))
        return;
    int64_t &last = lastTs[pkt.audio ? 1 : 0];
    int64_t ts = std::max<int64_t>(pkt.ts, 0);
    if (ts <= last)
        ts = last + 1;
    last = ts;
    const int64_t duration = pkt.audio ? pkt.data.size() / kAlawBytesPerMs : 0;
    muxer->write(pkt.audio ? audioIndex : videoIndex, pkt.data, ts, duration, pkt.key);
}

void HiChip::Playback::closeMuxer()
{
    if (muxer)
        muxer->finish();
    muxer.reset();
}

int HiChip::Playback::write(const uint8_t *data, int size)
{
    if (quit)
        return AVERROR_EXIT;
    return ring.write(data, size, stop);
}
