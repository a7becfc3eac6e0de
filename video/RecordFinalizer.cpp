#include "video/RecordFinalizer.h"

#include "core/ErrorText.h"
#include "core/StreamLog.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

namespace {

constexpr int kWaitSliceMs = 50;
const QString kTempSuffix = QStringLiteral(".tmp.mp4");
const char kCreationTimeKey[] = "creation_time";
// Only the log reads why: the operator's words with FFmpeg's own (ErrorText::logged).
const QString kKeptFragmented = QStringLiteral("%1: запись оставлена фрагментированной — %2");

std::atomic<int> g_finalizers{0};

void detachedThread(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

std::atomic<RecordFinalizer::Spawn> g_spawn{&detachedThread};

// Copies every packet of the open input into the open output; false at the
// first write error.
bool copyPackets(AVFormatContext *input, AVFormatContext *output, QString *error)
{
    AVPacket *packet = av_packet_alloc();
    if (!packet)
        return false;
    bool ok = true;
    while (av_read_frame(input, packet) >= 0) {
        const AVStream *from = input->streams[packet->stream_index];
        const AVStream *to = output->streams[packet->stream_index];
        av_packet_rescale_ts(packet, from->time_base, to->time_base);
        packet->pos = -1;
        const int result = av_interleaved_write_frame(output, packet);
        av_packet_unref(packet);
        if (result < 0) {
            *error = QStringLiteral("запись: %1").arg(ErrorText::logged(result));
            ok = false;
            break;
        }
    }
    av_packet_free(&packet);
    return ok;
}

// Writes the contents of source into a plain MP4 at target, index first.
bool rewrite(const QByteArray &source, const QByteArray &target, QString *error)
{
    AVFormatContext *input = nullptr;
    int result = avformat_open_input(&input, source.constData(), nullptr, nullptr);
    if (result < 0) {
        *error = QStringLiteral("открытие: %1").arg(ErrorText::logged(result));
        return false;
    }
    AVFormatContext *output = nullptr;
    bool fileOpen = false;
    bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
              avformat_alloc_output_context2(&output, nullptr, "mp4", target.constData()) >= 0 &&
              output;
    // The recording's own time (its first frame's) stays with it.
    if (ok) {
        if (const AVDictionaryEntry *created =
                av_dict_get(input->metadata, kCreationTimeKey, nullptr, 0))
            av_dict_set(&output->metadata, kCreationTimeKey, created->value, 0);
    }
    for (unsigned i = 0; ok && i < input->nb_streams; ++i) {
        AVStream *out = avformat_new_stream(output, nullptr);
        ok = out && avcodec_parameters_copy(out->codecpar, input->streams[i]->codecpar) >= 0;
        if (ok)
            out->time_base = input->streams[i]->time_base;
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    if (ok) {
        result = avio_open(&output->pb, target.constData(), AVIO_FLAG_WRITE);
        ok = fileOpen = result >= 0;
    }
    if (ok) {
        result = avformat_write_header(output, &options);
        ok = result >= 0;
    }
    av_dict_free(&options);
    if (!ok && error->isEmpty())
        *error = QStringLiteral("заголовок: %1").arg(ErrorText::logged(result));
    if (ok)
        ok = copyPackets(input, output, error);
    if (ok) {
        result = av_write_trailer(output);
        ok = result >= 0;
        if (!ok)
            *error = QStringLiteral("завершение: %1").arg(ErrorText::logged(result));
    }
    if (fileOpen)
        avio_closep(&output->pb);
    avformat_free_context(output);
    avformat_close_input(&input);
    return ok;
}

} // namespace

void RecordFinalizer::start(const QString &path)
{
    ++g_finalizers;
    try {
        g_spawn.load()([path] {
            QString why;
            if (!run(path, &why))
                StreamLog::write(kKeptFragmented.arg(path, why));
            --g_finalizers;
        });
    } catch (const std::system_error &error) {
        // Out of threads. The rewrite is not done in place instead: it takes
        // as long as copying the whole file, and the caller is a stream's
        // reader or the GUI. The fragmented file plays as it is.
        --g_finalizers;
        StreamLog::write(kKeptFragmented.arg(path, QStringLiteral("не удалось запустить поток: %1")
                                                       .arg(QString::fromLocal8Bit(error.what()))));
    }
}

void RecordFinalizer::setSpawnForTest(Spawn spawn)
{
    g_spawn = spawn ? spawn : &detachedThread;
}

bool RecordFinalizer::run(const QString &path, QString *error)
{
    QString why;
    const QString temp = path + kTempSuffix;
    const QByteArray target = QFile::encodeName(temp);
    bool ok = rewrite(QFile::encodeName(path), target, &why);
    // One rename replaces the original atomically; it is never removed first,
    // so some complete file is always there.
    if (ok && std::rename(target.constData(), QFile::encodeName(path).constData()) != 0) {
        why = QStringLiteral("переименование не удалось");
        ok = false;
    }
    if (!ok)
        QFile::remove(temp);
    if (error)
        *error = why;
    return ok;
}

int RecordFinalizer::running()
{
    return g_finalizers;
}

int RecordFinalizer::wait(int ms)
{
    for (int waited = 0; g_finalizers > 0 && waited < ms; waited += kWaitSliceMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
    return g_finalizers;
}
