#include "DemuxedPackets.h"
#include "RecordingProbe.h"
#include "common/PlantedLinks.h"
#include "common/ProgramEnd.h"
#include "core/CreatedFile.h"
#include "core/StreamLog.h"
#include "video/RecordFinalizer.h"
#include "video/RecordPart.h"
#include "video/Recorder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <csignal>
#include <sys/resource.h>
#include <system_error>
#include <vector>

namespace {

// The file-size limit of the write error after a swap, and how many times
// the clip may go round before it is met.
constexpr rlim_t kSwappedLimitBytes = 1024 * 1024;
constexpr int kSwappedRounds = 500;

// A process out of threads.
void noThread(std::function<void()>)
{
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

QString logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Open GOPs with two B-frames and an I-frame every 24 frames: the I-frames
// after the first have two leading B-frames that refer to the previous GOP.
bool writeOpenGop(const QString &path, QString *error)
{
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-nostdin"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("testsrc=size=320x240:rate=25"),
                                            QStringLiteral("-t"),
                                            QStringLiteral("3"),
                                            QStringLiteral("-c:v"),
                                            QStringLiteral("libx264"),
                                            QStringLiteral("-preset"),
                                            QStringLiteral("veryfast"),
                                            QStringLiteral("-bf"),
                                            QStringLiteral("2"),
                                            QStringLiteral("-g"),
                                            QStringLiteral("24"),
                                            QStringLiteral("-x264-params"),
                                            QStringLiteral("open-gop=1:scenecut=0:b-adapt=0"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("matroska"),
                                            path});
    if (ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
        return true;
    *error = QString::fromLocal8Bit(ffmpeg.readAll());
    return false;
}

// The demuxed packets of a file and its video stream.
struct Source : DemuxedPackets {
    bool open(const QString &path) { return DemuxedPackets::open(path, false); }
    AVRational timeBase() const { return input->streams[video]->time_base; }
    const AVCodecParameters *params() const { return input->streams[video]->codecpar; }
    // Index of the n-th key frame (0 the first).
    int key(int n) const
    {
        for (size_t i = 0; i < packets.size(); ++i) {
            if ((packets[i]->flags & AV_PKT_FLAG_KEY) && n-- == 0)
                return int(i);
        }
        return -1;
    }

    // The whole clip recorded at path (or the next free name there), the
    // finished file still fragmented; null where the recorder failed.
    std::unique_ptr<CreatedFile> recordAll(const QString &path) const
    {
        std::unique_ptr<Recorder> recorder = Recorder::open(path, params(), nullptr, false);
        if (!recorder)
            return nullptr;
        recorder->setStart(packets.front(), timeBase());
        for (const AVPacket *packet : packets)
            if (!recorder->write(packet, timeBase(), 0))
                return nullptr;
        return recorder->finish();
    }
};

} // namespace

// The part writer on its own, fed from generated files: container choice and
// part names, a start on a key frame of an open GOP with B-frames, strictly
// increasing decoding times, a file that cannot be created, the MP4 rewrite
// with its failure path, and a shared folder with links planted at the
// names a recording takes.
class TestRecorder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void container_data();
    void container();
    void partPath_data();
    void partPath();
    void startsDecodableOnOpenGopKeyFrame();
    void dtsStrictlyIncreasing();
    void unwritableFolder();
    void finalizerFailureKeepsOriginal();
    void finalizerWithoutThreadKeepsFile();
    void linksAtItsNamesAreLeftAlone_data();
    void linksAtItsNamesAreLeftAlone();
    void writeErrorTouchesOnlyItsFile();
    void rewriteKeptBesideIsLoggedSo_data();
    void rewriteKeptBesideIsLoggedSo();
    void rewriteEndsBeforeTheApplication();
    void partIsFoundWhileItsRewriteTakesItsName();

private:
    QTemporaryDir dir;
    QString openGop;
};

void TestRecorder::initTestCase()
{
    StreamLog::init(false);
    QVERIFY(dir.isValid());
    openGop = dir.filePath(QStringLiteral("opengop.mkv"));
    QString error;
    QVERIFY2(writeOpenGop(openGop, &error), qPrintable(error));
}

void TestRecorder::container_data()
{
    QTest::addColumn<int>("video");
    QTest::addColumn<int>("audio");
    QTest::addColumn<bool>("mp4");
    QTest::newRow("H.264 silent") << int(AV_CODEC_ID_H264) << int(AV_CODEC_ID_NONE) << true;
    QTest::newRow("H.264 AAC") << int(AV_CODEC_ID_H264) << int(AV_CODEC_ID_AAC) << true;
    QTest::newRow("HEVC AAC") << int(AV_CODEC_ID_HEVC) << int(AV_CODEC_ID_AAC) << true;
    QTest::newRow("H.264 G.711 A-law")
        << int(AV_CODEC_ID_H264) << int(AV_CODEC_ID_PCM_ALAW) << false;
    QTest::newRow("H.264 G.711 mu-law")
        << int(AV_CODEC_ID_H264) << int(AV_CODEC_ID_PCM_MULAW) << false;
    QTest::newRow("MJPEG silent") << int(AV_CODEC_ID_MJPEG) << int(AV_CODEC_ID_NONE) << false;
    QTest::newRow("MPEG-4 AAC") << int(AV_CODEC_ID_MPEG4) << int(AV_CODEC_ID_AAC) << false;
}

void TestRecorder::container()
{
    QFETCH(int, video);
    QFETCH(int, audio);
    QFETCH(bool, mp4);
    QCOMPARE(Recorder::fitsMp4(AVCodecID(video), AVCodecID(audio)), mp4);
}

void TestRecorder::partPath_data()
{
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("mp4");
    QTest::addColumn<QString>("path");
    QTest::newRow("first") << 0 << true << QStringLiteral("/rec/cam 1.mp4");
    QTest::newRow("second") << 1 << true << QStringLiteral("/rec/cam 1_часть2.mp4");
    QTest::newRow("third mkv") << 2 << false << QStringLiteral("/rec/cam 1_часть3.mkv");
}

void TestRecorder::partPath()
{
    QFETCH(int, parts);
    QFETCH(bool, mp4);
    QFETCH(QString, path);
    QCOMPARE(Recorder::partPath(QStringLiteral("/rec/cam 1"), parts, mp4), path);
}

void TestRecorder::startsDecodableOnOpenGopKeyFrame()
{
    Source source;
    QVERIFY(source.open(openGop));
    const int key = source.key(1);
    QVERIFY(key > 0);
    const AVPacket *keyFrame = source.packets[size_t(key)];
    // The generated stream really has B-frames and leading pictures here.
    QVERIFY(keyFrame->dts < keyFrame->pts);
    int leading = 0;
    int expected = 0;
    for (size_t i = size_t(key); i < source.packets.size(); ++i) {
        if (source.packets[i]->pts < keyFrame->pts)
            ++leading;
        else
            ++expected;
    }
    QVERIFY(leading > 0);

    const QString path = dir.filePath(QStringLiteral("opengop.mp4"));
    std::unique_ptr<Recorder> recorder = Recorder::open(path, source.params(), nullptr, false);
    QVERIFY(recorder);
    QVERIFY(recorder->isMp4());
    QCOMPARE(recorder->videoIndex(), 0);
    QCOMPARE(recorder->audioIndex(), -1);
    recorder->setStart(keyFrame, source.timeBase());
    // Packets decoded before the key frame are not written either.
    QVERIFY(recorder->write(source.packets[size_t(key - 1)], source.timeBase(), 0));
    for (size_t i = size_t(key); i < source.packets.size(); ++i)
        QVERIFY(recorder->write(source.packets[i], source.timeBase(), 0));
    const std::unique_ptr<CreatedFile> finished = recorder->finish();
    QVERIFY(finished);
    QCOMPARE(finished->path(), path);

    // While fragmented the index follows the data; rewritten it leads.
    QVERIFY(RecordingProbe::topLevelBoxes(path).contains(QStringLiteral("moof")));
    QString why;
    QVERIFY2(RecordFinalizer::run(*finished, &why) == RecordFinalizer::Outcome::Rewritten,
             qPrintable(why));
    QCOMPARE(finished->path(), path);
    const QStringList boxes = RecordingProbe::topLevelBoxes(path);
    QVERIFY2(boxes.indexOf(QStringLiteral("moov")) >= 0 &&
                 boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")),
             qPrintable(boxes.join(QLatin1Char(' '))));
    QVERIFY(!boxes.contains(QStringLiteral("moof")));
    QVERIFY(!QFile::exists(path + QStringLiteral(".tmp.mp4")));

    const RecordingProbe::Info info = RecordingProbe::inspect(path);
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QCOMPARE(info.videoPackets, expected);
    QVERIFY(info.firstVideoKey);
    QVERIFY(info.reordered);
    // Nothing is presented before the key frame, which keeps its distance
    // from its decoding time as the start offset.
    QCOMPARE(info.minVideoPts, info.firstVideoPts);
    QVERIFY(info.firstVideoPts > 0);
    QVERIFY(info.firstFrameKey);
    QCOMPARE(info.decodedFrames, expected);
    QCOMPARE(info.decodeErrors, 0);
}

void TestRecorder::dtsStrictlyIncreasing()
{
    Source source;
    QVERIFY(source.open(openGop));
    const QString path = dir.filePath(QStringLiteral("repeat.mp4"));
    std::unique_ptr<Recorder> recorder = Recorder::open(path, source.params(), nullptr, false);
    QVERIFY(recorder);
    const AVPacket *first = source.packets.front();
    AVPacket *key = av_packet_clone(first);
    key->dts = key->pts; // the file's first packet carries no decoding time
    recorder->setStart(key, source.timeBase());
    QVERIFY(recorder->write(key, source.timeBase(), 0));
    av_packet_free(&key);
    // Every later packet repeats the decoding time of the one before it.
    qint64 previous = source.packets.front()->pts;
    for (size_t i = 1; i < 10; ++i) {
        AVPacket *packet = av_packet_clone(source.packets[i]);
        packet->dts = previous;
        packet->pts = std::max<qint64>(packet->pts, previous);
        QVERIFY(recorder->write(packet, source.timeBase(), 0));
        av_packet_free(&packet);
    }
    const std::unique_ptr<CreatedFile> finished = recorder->finish();
    QVERIFY(finished);
    QCOMPARE(finished->path(), path);

    // Read as written, still fragmented.
    const RecordingProbe::Info info = RecordingProbe::inspect(path, false);
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QCOMPARE(info.videoPackets, 10);
    QVERIFY(info.dtsIncreasing);
}

void TestRecorder::unwritableFolder()
{
    Source source;
    QVERIFY(source.open(openGop));
    // A folder below a regular file cannot exist, even for root.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString path = blocker + QStringLiteral("/cam.mp4");
    QVERIFY(!Recorder::open(path, source.params(), nullptr, false));
    QVERIFY(!QFile::exists(path));
}

void TestRecorder::finalizerFailureKeepsOriginal()
{
    const QString path = dir.filePath(QStringLiteral("broken.mp4"));
    auto broken = std::make_unique<CreatedFile>();
    QCOMPARE(broken->create(dir.path(), QStringLiteral("broken"), QStringLiteral("mp4")),
             QString());
    const QByteArray junk(5000, 'x');
    QCOMPARE(broken->fill(junk), QString());

    QString why;
    QVERIFY(RecordFinalizer::run(*broken, &why) == RecordFinalizer::Outcome::Left);
    QVERIFY(!why.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), junk);
    QVERIFY(!QFile::exists(path + QStringLiteral(".tmp.mp4")));

    // On its own thread, counted until done.
    RecordFinalizer::start(std::move(broken));
    QCOMPARE(RecordFinalizer::wait(10000), 0);
    QCOMPARE(RecordFinalizer::running(), 0);
    QVERIFY(QFile::exists(path));
}

void TestRecorder::finalizerWithoutThreadKeepsFile()
{
    Source source;
    QVERIFY(source.open(openGop));
    const QString path = dir.filePath(QStringLiteral("nothread.mp4"));
    std::unique_ptr<CreatedFile> finished = source.recordAll(path);
    QVERIFY(finished);
    QCOMPARE(finished->path(), path);

    // The caller (the decoder's connection thread) goes on; the fragmented
    // file stays as it is, playable, and the log says why.
    RecordFinalizer::setSpawnForTest(&noThread);
    RecordFinalizer::start(std::move(finished));
    RecordFinalizer::setSpawnForTest(nullptr);
    QCOMPARE(RecordFinalizer::running(), 0);
    QVERIFY(RecordingProbe::topLevelBoxes(path).contains(QStringLiteral("moof")));
    const RecordingProbe::Info info = RecordingProbe::inspect(path);
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QCOMPARE(info.videoPackets, int(source.packets.size()));
    QVERIFY(logText().contains(
        QStringLiteral("%1: запись оставлена фрагментированной — не удалось запустить поток")
            .arg(path)));
}

void TestRecorder::linksAtItsNamesAreLeftAlone_data()
{
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("recorded");
    QTest::newRow("at the recording's name and its rewrite's")
        << QStringList{QStringLiteral("cam.mp4"), QStringLiteral("cam.mp4.tmp.mp4")}
        << QStringLiteral("cam (2).mp4");
    QTest::newRow("at the rewrite's name")
        << QStringList{QStringLiteral("cam.mp4.tmp.mp4")} << QStringLiteral("cam.mp4");
    QTest::newRow("at the next names too")
        << QStringList{QStringLiteral("cam.mp4"), QStringLiteral("cam (2).mp4"),
                       QStringLiteral("cam (3).mp4.tmp.mp4")}
        << QStringLiteral("cam (3).mp4");
}

// The operator's files behind the links keep their bytes, the links stay,
// and the recording is whole under a free name, rewritten with its index in
// front.
void TestRecorder::linksAtItsNamesAreLeftAlone()
{
    QFETCH(QStringList, links);
    QFETCH(QString, recorded);
    Source source;
    QVERIFY(source.open(openGop));
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString shared = dir.filePath(QStringLiteral("shared-") + tag);
    PlantedLinks traps(shared, dir.filePath(QStringLiteral("own-") + tag));
    QVERIFY(traps.make());
    for (const QString &link : links)
        QVERIFY(traps.plant(link));

    std::unique_ptr<CreatedFile> finished =
        source.recordAll(QDir(shared).filePath(QStringLiteral("cam.mp4")));
    QVERIFY(finished);
    const QString path = QDir(shared).filePath(recorded);
    QCOMPARE(finished->path(), path);
    QString why;
    QVERIFY2(RecordFinalizer::run(*finished, &why) == RecordFinalizer::Outcome::Rewritten,
             qPrintable(why));

    QVERIFY2(traps.damage().isEmpty(), qPrintable(traps.damage()));
    QCOMPARE(finished->path(), path);
    QVERIFY2(RecordingProbe::indexInFront(path), qPrintable(path));
    const RecordingProbe::Info info = RecordingProbe::inspect(path);
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QCOMPARE(info.videoPackets, int(source.packets.size()));
    // No rewrite is left behind under any name.
    const QStringList left = QDir(shared).entryList(QDir::Files | QDir::System);
    QCOMPARE(left.size(), links.size() + 1);
}

// A write error after the recording's name was given to a link (its file
// moved away): the cut back to whole fragments and the removal of a file
// without video act on the recording itself, never through the link.
void TestRecorder::writeErrorTouchesOnlyItsFile()
{
    Source source;
    QVERIFY(source.open(openGop));
    const QString shared = dir.filePath(QStringLiteral("shared-swapped"));
    PlantedLinks traps(shared, dir.filePath(QStringLiteral("own-swapped")));
    QVERIFY(traps.make());
    const QString path = QDir(shared).filePath(QStringLiteral("cam.mp4"));
    std::unique_ptr<Recorder> recorder = Recorder::open(path, source.params(), nullptr, false);
    QVERIFY(recorder);
    QCOMPARE(recorder->path(), path);
    recorder->setStart(source.packets.front(), source.timeBase());
    // The first fragment is done once the second key frame comes.
    const int second = source.key(1);
    QVERIFY(second > 0);
    for (int i = 0; i <= second; ++i)
        QVERIFY(recorder->write(source.packets[size_t(i)], source.timeBase(), 0));

    const QString moved = QDir(shared).filePath(QStringLiteral("moved.mp4"));
    QVERIFY(QFile::rename(path, moved));
    QVERIFY(traps.plant(QStringLiteral("cam.mp4")));
    // Past a size well beyond the first fragment nothing more is written
    // (SIGXFSZ is ignored: the write fails with EFBIG, as on a full disk).
    // The clip goes round again until then, its clock starting anew.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit original{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limit = original;
    limit.rlim_cur = kSwappedLimitBytes;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool failed = false;
    size_t next = size_t(second) + 1;
    for (int round = 0; round < kSwappedRounds && !failed; ++round, next = 0) {
        for (size_t i = next; i < source.packets.size() && !failed; ++i)
            failed = !recorder->write(source.packets[i], source.timeBase(), 0);
    }
    const std::unique_ptr<CreatedFile> finished = recorder->finish();
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &original), 0);
    QVERIFY(failed);

    QVERIFY2(traps.damage().isEmpty(), qPrintable(traps.damage()));
    // What was whole stays and plays, cut where its last whole fragment ends.
    QVERIFY(!recorder->removed());
    QVERIFY(finished);
    const RecordingProbe::Info info = RecordingProbe::inspect(moved, false);
    QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
    QVERIFY(info.videoPackets >= second);
    QVERIFY(QFileInfo(moved).size() <= qint64(kSwappedLimitBytes));
}

void TestRecorder::rewriteKeptBesideIsLoggedSo_data()
{
    QTest::addColumn<bool>("planted");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a link at its name")
        << true << QStringLiteral("имя записи отдано другому файлу или ссылке, они не тронуты");
    QTest::newRow("nothing at its name")
        << false << QStringLiteral("файл записи удалён или переименован, пока она шла");
}

// The recording was moved away from its name before its rewrite ended, and
// maybe a link put there: the rewrite is whole and stays under its own
// name, and the log says what became of the name, not that the recording
// was left fragmented.
void TestRecorder::rewriteKeptBesideIsLoggedSo()
{
    QFETCH(bool, planted);
    QFETCH(QString, reason);
    Source source;
    QVERIFY(source.open(openGop));
    const QString shared = dir.filePath(QStringLiteral("shared-kept-%1").arg(planted));
    PlantedLinks traps(shared, dir.filePath(QStringLiteral("own-kept-%1").arg(planted)));
    QVERIFY(traps.make());
    const QString path = QDir(shared).filePath(QStringLiteral("cam.mp4"));
    std::unique_ptr<Recorder> recorder = Recorder::open(path, source.params(), nullptr, false);
    QVERIFY(recorder);
    recorder->setStart(source.packets.front(), source.timeBase());
    for (const AVPacket *packet : source.packets)
        QVERIFY(recorder->write(packet, source.timeBase(), 0));
    std::unique_ptr<CreatedFile> finished = recorder->finish();
    QVERIFY(finished);
    QVERIFY(QFile::rename(path, QDir(shared).filePath(QStringLiteral("aside.mp4"))));
    if (planted)
        QVERIFY(traps.plant(QStringLiteral("cam.mp4")));

    RecordFinalizer::start(std::move(finished));
    QCOMPARE(RecordFinalizer::wait(10000), 0);
    QVERIFY2(traps.damage().isEmpty(), qPrintable(traps.damage()));
    const QString kept = path + QStringLiteral(".tmp.mp4");
    QVERIFY2(RecordingProbe::indexInFront(kept), qPrintable(kept));
    const QString logged = logText();
    QVERIFY2(logged.contains(QStringLiteral("%1: %2; запись, переписанная с индексом в "
                                            "начале, оставлена в %3")
                                 .arg(path, reason, kept)),
             qPrintable(logged.right(1000)));
    QVERIFY(!logged.contains(QStringLiteral("%1: запись оставлена фрагментированной").arg(path)));
}

// A program closed while recording ends with the rewrite still running: it
// ends first, and says what became of the recording.
void TestRecorder::rewriteEndsBeforeTheApplication()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const ProgramEnd::Outcome end =
        ProgramEnd::run(QStringLiteral("rewrite_left_at_exit"), config.path());
    QVERIFY2(end.failure.isEmpty(), qPrintable(end.failure));
    QVERIFY2(end.log.contains(QStringLiteral("cam.mp4: запись оставлена фрагментированной")),
             qPrintable(end.log));
}

// The recording's stop reads where its parts are while their rewrites may be
// taking their names: at every moment a part is found, at its own name,
// never reported lost because the rewrite's rename came between.
void TestRecorder::partIsFoundWhileItsRewriteTakesItsName()
{
    constexpr int kRewrites = 20;
    Source source;
    QVERIFY(source.open(openGop));
    for (int round = 0; round < kRewrites; ++round) {
        const QString path = dir.filePath(QStringLiteral("followed-%1.mp4").arg(round));
        std::unique_ptr<CreatedFile> finished = source.recordAll(path);
        QVERIFY(finished);
        const auto part = std::make_shared<RecordPart>(path, finished->place());
        const auto pathNow = [&part] {
            return part->withPlace([](const FilePlace &place) { return place.pathNow(); });
        };

        RecordFinalizer::start(std::move(finished), part);
        int reads = 0;
        while (RecordFinalizer::running() > 0) {
            const QString now = pathNow();
            QVERIFY2(
                now == path,
                qPrintable(
                    QStringLiteral("round %1, read %2: \"%3\"").arg(round).arg(reads).arg(now)));
            ++reads;
        }
        QCOMPARE(pathNow(), path);
        QVERIFY2(RecordingProbe::indexInFront(path), qPrintable(path));
    }
}

QTEST_GUILESS_MAIN(TestRecorder)
#include "tst_Recorder.moc"
