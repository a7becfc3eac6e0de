#include "video/RecordFinalizer.h"

#include "core/CreatedFile.h"
#include "core/ErrorText.h"
#include "core/StreamLog.h"
#include "video/DescriptorIo.h"
#include "video/RecordPart.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

constexpr int kWaitSliceMs = 50;
// The wait for rewrites still running when the application object goes.
constexpr int kApplicationEndWaitMs = 10000;
// The rewrite's own name beside the recording: "<file>.tmp.mp4".
const QString kTempStem = QStringLiteral(".tmp");
const QString kTempExtension = QStringLiteral("mp4");
const char kCreationTimeKey[] = "creation_time";
// Only the log reads why: the operator's words with FFmpeg's own (ErrorText::logged).
const QString kKeptFragmented = QStringLiteral("%1: запись оставлена фрагментированной — %2");
const QString kKeptBeside =
    QStringLiteral("%1: %2; запись, переписанная с индексом в начале, оставлена в %3");
const QString kNameTaken =
    QStringLiteral("имя записи отдано другому файлу или ссылке, они не тронуты");
const QString kNameFreed = QStringLiteral("файл записи удалён или переименован, пока она шла");

std::atomic<int> g_finalizers{0};

void detachedThread(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

std::atomic<RecordFinalizer::Spawn> g_spawn{&detachedThread};

// A rewrite still running writes the stream log and uses the framework; it
// ends before the application object goes, and with it, once main returns,
// the process's static objects.
void waitAtApplicationEnd()
{
    RecordFinalizer::wait(kApplicationEndWaitMs);
}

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

// The open input's streams and creation time into the output, not yet
// written; false when a stream could not be made.
bool copyLayout(AVFormatContext *input, AVFormatContext *output)
{
    // The recording's own time (its first frame's) stays with it.
    if (const AVDictionaryEntry *created =
            av_dict_get(input->metadata, kCreationTimeKey, nullptr, 0))
        av_dict_set(&output->metadata, kCreationTimeKey, created->value, 0);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream *out = avformat_new_stream(output, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, input->streams[i]->codecpar) < 0)
            return false;
        out->time_base = input->streams[i]->time_base;
    }
    return true;
}

// Writes the contents of source into a plain MP4 in target, index first,
// each through its descriptor.
bool rewrite(const CreatedFile &source, const CreatedFile &target, QString *error)
{
    AVFormatContext *input = nullptr;
    AVIOContext *in = nullptr;
    int result = DescriptorIo::openInput(source.fd(), &input, &in);
    if (result < 0) {
        *error = QStringLiteral("открытие: %1").arg(ErrorText::logged(result));
        return false;
    }
    AVFormatContext *output = nullptr;
    AVIOContext *out = nullptr;
    // The muxer's name for its file; "faststart" reads it back through it.
    const QByteArray name = QFile::encodeName(target.path());
    result = avformat_find_stream_info(input, nullptr);
    bool ok = result >= 0;
    if (!ok)
        *error = QStringLiteral("чтение потоков: %1").arg(ErrorText::logged(result));
    if (ok) {
        result = avformat_alloc_output_context2(&output, nullptr, "mp4", name.constData());
        ok = result >= 0 && output;
        if (!ok)
            *error = QStringLiteral("новый файл: %1").arg(ErrorText::logged(result));
    }
    if (ok && !copyLayout(input, output)) {
        ok = false;
        *error = QStringLiteral("потоки не перенесены в новый файл");
    }
    if (ok) {
        out = DescriptorIo::open(target.fd(), DescriptorIo::Mode::Write);
        ok = out != nullptr;
        if (ok)
            DescriptorIo::attach(output, out);
        else
            *error = QStringLiteral("новый файл: %1").arg(ErrorText::logged(AVERROR(ENOMEM)));
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "movflags", "+faststart", 0);
    if (ok) {
        result = avformat_write_header(output, &options);
        ok = result >= 0;
        if (!ok)
            *error = QStringLiteral("заголовок: %1").arg(ErrorText::logged(result));
    }
    av_dict_free(&options);
    if (ok)
        ok = copyPackets(input, output, error);
    if (ok) {
        result = av_write_trailer(output);
        ok = result >= 0;
        if (!ok)
            *error = QStringLiteral("завершение: %1").arg(ErrorText::logged(result));
    }
    avformat_free_context(output);
    result = DescriptorIo::close(&out);
    if (ok && result < 0) {
        *error = QStringLiteral("запись: %1").arg(ErrorText::logged(result));
        ok = false;
    }
    avformat_close_input(&input);
    DescriptorIo::close(&in);
    return ok;
}

} // namespace

void RecordFinalizer::start(std::unique_ptr<CreatedFile> file, std::shared_ptr<RecordPart> part)
{
    if (!file)
        return;
    static const bool waitedAtEnd = (qAddPostRoutine(&waitAtApplicationEnd), true);
    Q_UNUSED(waitedAtEnd)
    ++g_finalizers;
    // Held where the thread can reach it; std::function wants a copy.
    std::shared_ptr<CreatedFile> held(std::move(file));
    try {
        g_spawn.load()([held, part] {
            const QString recorded = held->path();
            QString why;
            const Outcome outcome = run(*held, &why, part.get());
            if (outcome == Outcome::Left)
                StreamLog::write(kKeptFragmented.arg(recorded, why));
            else if (outcome == Outcome::KeptBeside)
                StreamLog::write(kKeptBeside.arg(recorded, why, held->path()));
            held->close();
            --g_finalizers;
        });
    } catch (const std::system_error &error) {
        // Out of threads. The rewrite is not done in place instead: it takes
        // as long as copying the whole file, and the caller is a stream's
        // reader or the GUI. The fragmented file plays as it is.
        --g_finalizers;
        StreamLog::write(
            kKeptFragmented.arg(held->path(), QStringLiteral("не удалось запустить поток: %1")
                                                  .arg(QString::fromLocal8Bit(error.what()))));
    }
}

void RecordFinalizer::setSpawnForTest(Spawn spawn)
{
    g_spawn = spawn ? spawn : &detachedThread;
}

RecordFinalizer::Outcome RecordFinalizer::run(CreatedFile &file, QString *error, RecordPart *part)
{
    QString why;
    CreatedFile temp;
    bool ok = true;
    const QString made =
        temp.createBeside(file, QFileInfo(file.path()).fileName() + kTempStem, kTempExtension);
    if (!made.isEmpty()) {
        why = QStringLiteral("временный файл: %1").arg(made);
        ok = false;
    }
    ok = ok && rewrite(file, temp, &why);
    if (ok) {
        const QString closed = temp.close();
        if (!closed.isEmpty()) {
            why = QStringLiteral("запись: %1").arg(closed);
            ok = false;
        }
    }
    // One rename replaces the original atomically; it is never removed first,
    // so some complete file is always there.
    Outcome outcome = ok ? Outcome::Rewritten : Outcome::Left;
    const auto takeName = [&] {
        const QString renamed = temp.replace(file);
        if (!renamed.isEmpty()) {
            why = renamed;
            // The recording's name holds another file now: the rewrite is the
            // recording, and stays under its own name.
            outcome = !file.inPlace() && temp.inPlace() ? Outcome::KeptBeside : Outcome::Left;
            if (outcome == Outcome::Left)
                why = QStringLiteral("переименование не удалось: %1").arg(renamed);
            else
                why = file.nameFree() ? kNameFreed : kNameTaken;
        }
        return outcome == Outcome::Left ? FilePlace() : temp.place();
    };
    if (ok && part)
        part->moveBy(takeName);
    else if (ok)
        takeName();
    if (outcome == Outcome::Left)
        temp.remove();
    else
        file = std::move(temp);
    if (error)
        *error = why;
    return outcome;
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
