// StreamDecoder's manual recording: parts opened on key frames, packets
// copied into the recorder, parts closed and handed to the finaliser.
#include "core/ErrorText.h"
#include "core/MadeFolders.h"
#include "core/OutputFolder.h"
#include "core/StreamLog.h"
#include "core/StreamUrl.h"
#include "video/RecordFinalizer.h"
#include "video/RecordPart.h"
#include "video/Recorder.h"
#include "video/StreamDecoder.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("", text);
}

// An MJPEG camera's key frames wait this long for its HTTP audio search
// before a recording opens without it.
constexpr qint64 kHttpAudioWaitUs = 3999999;

// One frame interval in the stream's time base, 0 when the rate is unknown.
// Stands in for the duration that RTP and some encoders leave at 0, without
// which the last frame of an MP4 part has no length.
qint64 frameDuration(const AVStream *stream)
{
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return av_rescale_q(1, av_inv_q(rate), stream->time_base);
}

} // namespace

void StreamDecoder::startRecording(const QString &base, const QString &timeFormat)
{
    std::lock_guard<std::mutex> lock(recordMutex);
    closePart();
    {
        std::lock_guard<std::mutex> texts(frameMutex);
        recordBase = base;
        recordTimeFormat = timeFormat;
        recordFile.clear();
        recordPrevious.clear();
        recordError.clear();
        recordPartList.clear();
    }
    recordFolder.reset();
    recordParts = 0;
    httpAudioWaitUs = 0;
    recordHalted = false;
    recordStartMs = 0; // set by the first frame written
    recording = true;
}

void StreamDecoder::stopRecording()
{
    std::lock_guard<std::mutex> lock(recordMutex);
    recording = false;
    // Now, not at the next packet: a slow camera's next packet may come after
    // the next start, and would land in this file.
    closePart();
    recordFolder.reset();
    recordHalted = false;
}

QString StreamDecoder::recordingFile() const
{
    std::lock_guard<std::mutex> lock(frameMutex);
    return recordFile;
}

std::vector<std::shared_ptr<const RecordPart>> StreamDecoder::takeRecordingParts()
{
    std::lock_guard<std::mutex> lock(frameMutex);
    std::vector<std::shared_ptr<const RecordPart>> parts;
    parts.swap(recordPartList);
    return parts;
}

QString StreamDecoder::recordingError() const
{
    std::lock_guard<std::mutex> lock(frameMutex);
    return recordError;
}

bool StreamDecoder::recordingHalted() const
{
    return recordHalted;
}

// The first reason of a recording is the one to report; later ones follow
// from it.
void StreamDecoder::keepRecordError(const QString &reason)
{
    std::lock_guard<std::mutex> lock(frameMutex);
    if (recordError.isEmpty())
        recordError = reason;
}

int StreamDecoder::waitFinalizers(int ms)
{
    return RecordFinalizer::wait(ms);
}

void StreamDecoder::recordPacket(const AVFormatContext *demuxer, const AVPacket *packet,
                                 int videoIndex, int audioIndex, qint64 arrivalUs)
{
    std::lock_guard<std::mutex> lock(recordMutex);
    if (!recording) {
        closePart();
        return;
    }
    if (recordHalted)
        return;
    const int stream = packet->stream_index;
    if (audioIndex >= 0 && stream == audioIndex) {
        const AVRational timeBase = demuxer->streams[stream]->time_base;
        if (recorder && !recorder->sideAudioUsed()) {
            const bool written =
                recorder->write(packet, timeBase, recorder->audioIndex(), 0, arrivalUs);
            logClockJumps();
            if (!written)
                closePart();
        }
        return;
    }
    if (stream != videoIndex)
        return;
    if (recorder) {
        const AVStream *in = demuxer->streams[stream];
        const bool written = recorder->write(packet, in->time_base, recorder->videoIndex(),
                                             frameDuration(in), arrivalUs);
        logClockJumps();
        if (!written)
            closePart();
        return;
    }
    // A key frame without any timestamp gives the part no time origin: the
    // next key frame opens it instead.
    const bool timed = packet->pts != AV_NOPTS_VALUE || packet->dts != AV_NOPTS_VALUE;
    if ((packet->flags & AV_PKT_FLAG_KEY) && timed)
        openRecordPart(demuxer, packet, videoIndex, audioIndex, arrivalUs);
}

void StreamDecoder::openRecordPart(const AVFormatContext *demuxer, const AVPacket *keyFrame,
                                   int videoIndex, int audioIndex, qint64 arrivalUs)
{
    // Sound: the stream's own, else the HTTP audio of an MJPEG camera, whose
    // search is given a few seconds before the part opens without it.
    const AVCodecParameters *audio = nullptr;
    AVCodecParameters *side = nullptr;
    bool fromSide = false;
    if (audioIndex >= 0 && demuxer->streams[audioIndex]->codecpar) {
        audio = demuxer->streams[audioIndex]->codecpar;
        httpAudioWaitUs = 0;
    } else {
        if (httpAudioState == 1) {
            const qint64 now = av_gettime_relative();
            if (httpAudioWaitUs == 0) {
                httpAudioWaitUs = now;
                return;
            }
            if (now - httpAudioWaitUs <= kHttpAudioWaitUs)
                return;
        }
        httpAudioWaitUs = 0;
        std::lock_guard<std::mutex> lock(sideMutex);
        if (sideParams) {
            side = avcodec_parameters_alloc();
            if (side && avcodec_parameters_copy(side, sideParams) < 0)
                avcodec_parameters_free(&side);
        }
        audio = side;
        fromSide = side != nullptr;
    }

    const AVCodecParameters *video = demuxer->streams[videoIndex]->codecpar;
    const bool withAudio = audio && audio->codec_id != AV_CODEC_ID_NONE;
    const bool mp4 =
        Recorder::fitsMp4(video->codec_id, withAudio ? audio->codec_id : AV_CODEC_ID_NONE);
    // The key frame about to be written is the part's first frame.
    const QDateTime firstFrame = QDateTime::currentDateTime();
    QString base;
    QString timeFormat;
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        base = recordBase;
        timeFormat = recordTimeFormat;
    }
    if (!timeFormat.isEmpty())
        base += firstFrame.toString(timeFormat);
    const QString path = Recorder::partPath(base, recordParts, mp4);
    const QString folderPath = QFileInfo(path).absolutePath();
    QString why;
    MadeFolders madeFolders;
    if (!recordFolder) {
        // The first part makes the camera's folder, or opens it without
        // following a link put there in a shared folder.
        recordFolder =
            OutputFolder::open(folderPath, OpenedFolder::Missing::Made, &why, &madeFolders);
    }
    if (recordFolder)
        recorder = Recorder::open(path, video, audio, fromSide, firstFrame, &why, recordFolder);
    avcodec_parameters_free(&side);
    if (!recorder) {
        recordFolder.reset();
        madeFolders.removeEmpty();
        const QString reason = tr("Не удалось начать запись в %1: %2").arg(path, why);
        StreamLog::write(QStringLiteral("%1: %2").arg(maskedUrl(url), reason));
        setStatus(reason);
        // Kept apart from the status, which the next picture overwrites.
        keepRecordError(reason);
        recording = false;
        recordHalted = true; // last: the texts are there when the grid sees it
        return;
    }
    const FilePlace place = recorder->place();
    const QString now = place.pathNow();
    const QString written = now.isEmpty() ? recorder->path() : now;
    // The folder held since the first part was moved away and something put
    // in its place: the part goes into the recording's own folder, never
    // behind what took its path.
    if (!place.folderInPlace())
        StreamLog::write(QStringLiteral("%1: папка %2 подменена (на её месте теперь ссылка или "
                                        "другая папка); запись идёт в свою папку: %3")
                             .arg(maskedUrl(url), folderPath, written));
    // A name already taken (by a file, or a link someone put there in a
    // shared folder) is never written through: the part has the next free one.
    if (recorder->path() != path)
        StreamLog::write(QStringLiteral("%1: имя %2 занято, запись идёт в %3")
                             .arg(maskedUrl(url), path, written));
    recordPart = std::make_shared<RecordPart>(path, place);
    {
        std::lock_guard<std::mutex> lock(frameMutex);
        recordPrevious = recordFile;
        recordFile = written;
        recordPartList.push_back(recordPart);
        // Later parts keep the first part's time in their names.
        recordBase = base;
        recordTimeFormat.clear();
    }
    ++recordParts;
    const AVStream *in = demuxer->streams[videoIndex];
    recorder->setSourceWrap(recorder->videoIndex(), in->pts_wrap_bits);
    if (recorder->audioIndex() >= 0 && !fromSide)
        recorder->setSourceWrap(recorder->audioIndex(),
                                demuxer->streams[audioIndex]->pts_wrap_bits);
    recorder->setStart(keyFrame, in->time_base, arrivalUs);
    if (!recorder->write(keyFrame, in->time_base, recorder->videoIndex(), frameDuration(in),
                         arrivalUs)) {
        closePart();
        return;
    }
    // The recording's time runs from its first frame; later parts go on with it.
    if (recordStartMs == 0)
        recordStartMs = firstFrame.toMSecsSinceEpoch();
}

void StreamDecoder::recordSideAudio()
{
    std::deque<SidePacket> taken;
    {
        std::lock_guard<std::mutex> lock(sideMutex);
        taken.swap(sidePackets);
    }
    std::lock_guard<std::mutex> lock(recordMutex);
    for (SidePacket &side : taken) {
        if (recorder && recorder->sideAudioUsed()) {
            const bool written = recorder->writeSide(side.packet, side.arrivalUs);
            logClockJumps();
            if (!written)
                closePart();
        }
        av_packet_free(&side.packet);
    }
}

void StreamDecoder::logClockJumps()
{
    for (const TimelineBridge::Jump &jump : recorder->takeJumps()) {
        const QString stream = jump.stream == recorder->videoIndex() ? QStringLiteral("видео")
                                                                     : QStringLiteral("звук");
        StreamLog::write(QStringLiteral("%1: запись в %2 — %3")
                             .arg(maskedUrl(url), recorder->path(),
                                  TimelineBridge::describe(jump, stream)));
    }
}

void StreamDecoder::closeRecorder()
{
    std::lock_guard<std::mutex> lock(recordMutex);
    closePart();
}

void StreamDecoder::closePart()
{
    if (!recorder)
        return;
    std::unique_ptr<CreatedFile> finalize = recorder->finish();
    if (const int code = recorder->writeError()) {
        // The disk is full or the file at its size limit: going on would
        // only fail again. What was written stays and plays, unless the
        // recorder found no video in it and removed it.
        const QString path = recordingFile();
        const bool kept = !recorder->removed();
        StreamLog::write(
            QStringLiteral("%1: ошибка записи в %2 — %3; %4")
                .arg(maskedUrl(url), path, ErrorText::logged(code),
                     kept ? QStringLiteral("запись остановлена, файл сохранён")
                          : QStringLiteral("запись остановлена, файл без видео удалён")));
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            if (!kept) {
                recordFile = recordPrevious;
                recordPartList.erase(
                    std::remove(recordPartList.begin(), recordPartList.end(), recordPart),
                    recordPartList.end());
            }
        }
        keepRecordError(tr("ошибка записи: %1").arg(avErr(code)));
        recordHalted = true; // last: the texts are there when the grid sees it
    }
    if (finalize)
        RecordFinalizer::start(std::move(finalize), recordPart);
    recorder.reset();
    recordPart.reset();
}
