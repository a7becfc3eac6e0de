#include "GridFixtures.h"
#include "RecordingProbe.h"
#include "core/DeviceStore.h"
#include "core/ProcessSetup.h"
#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>

namespace {

using GridFixtures::customDevice;
using GridFixtures::triggerTileEntry;

constexpr int kShutdownMs = 10000;
constexpr int kPlayTimeoutMs = 20000;
constexpr int kFileTimeoutMs = 20000;
constexpr int kFinalizeTimeoutMs = 10000;
constexpr int kPlainRecordMs = 1500; // a key frame or two
// Above an MP4 header, below its first fragment (a second of the 640x360
// test picture, a few hundred KiB): a file this small holds no whole key
// frame. Also how far the limit lets the second fragment in.
constexpr rlim_t kNoFragmentBytes = 64 * 1024;
// A fragment is written in one go, well within this; the next one is a
// second away.
constexpr int kFragmentSettleMs = 200;
// A run of this program as the program runs: SIGXFSZ as a start from the
// desktop has it, then the program's own start-up.
constexpr char kAsProgramVar[] = "VISTORA_TEST_AS_PROGRAM";
// The recording case alone, with its own RTSP peer, on a loaded machine.
constexpr int kAsProgramTimeoutMs = 300000;

bool limitFileSize(rlim_t bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = bytes;
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

QString logText()
{
    QFile file(StreamLog::path());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// A manual recording that stops by itself ends on its tile at once, as a stop
// would. A write error (the process's file size limit stands in for a full
// disk): with video already on disk it is saved with the error named, the file
// closed and playable; with none it is not made. The next recording of the
// same stream reports a plain save again. A part that cannot be opened: not
// made, with the reason. Under a file-size limit the program itself lives on.
class TestRecordWriteError : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void writeErrorIsReported_data();
    void writeErrorIsReported();
    void programLivesOnAtFileSizeLimit();
    void unopenablePartEndsRecording();

private:
    RtspTestServer rtsp;
    QTemporaryDir dir;
    rlimit original{};
};

void TestRecordWriteError::initTestCase()
{
    QVERIFY(dir.isValid());
    // A log of this run only, so that it stays far below the limits.
    qputenv("VISTORA_CONFIG_DIR", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    StreamLog::init(false);
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &original), 0);
}

void TestRecordWriteError::cleanup()
{
    setrlimit(RLIMIT_FSIZE, &original);
}

void TestRecordWriteError::cleanupTestCase()
{
    setrlimit(RLIMIT_FSIZE, &original);
    StreamDecoder::waitFinalizers(kShutdownMs);
    StreamManager::instance()->shutdown(kShutdownMs);
}

void TestRecordWriteError::writeErrorIsReported_data()
{
    QTest::addColumn<bool>("afterVideo");
    QTest::newRow("after the first fragment") << true;
    QTest::newRow("before any video") << false;
}

void TestRecordWriteError::writeErrorIsReported()
{
    QFETCH(bool, afterVideo);
    // The operator reads why in Russian; the log keeps the C library's words too.
    const QString writeError = QStringLiteral("ошибка записи: файл достиг предельного размера");
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = dir.filePath(QString::fromUtf8(QTest::currentDataTag()));
    VideoGrid grid(&store);
    grid.resize(800, 600);
    QSignalSpy messages(&grid, &VideoGrid::message);
    grid.assignCamera(0, QStringLiteral("cam/1"));
    QTRY_VERIFY_WITH_TIMEOUT(grid.tiles[0].decoder && grid.tiles[0].decoder->state == 1,
                             kPlayTimeoutMs);

    if (!afterVideo)
        QVERIFY(limitFileSize(kNoFragmentBytes));
    QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Начать запись")));
    messages.clear();
    const std::shared_ptr<StreamDecoder> recorder = grid.tiles[0].recordDecoder;
    QVERIFY(recorder);
    QTRY_VERIFY_WITH_TIMEOUT(!recorder->recordingFile().isEmpty(), kFileTimeoutMs);
    const QString file = recorder->recordingFile();
    QVERIFY(!recorder->recordingHalted());
    QCOMPARE(grid.recordingCount(), 1);
    rlim_t limit = kNoFragmentBytes;
    if (afterVideo) {
        // The first fragment is on disk; the next one is cut a little way in.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > qint64(kNoFragmentBytes), kFileTimeoutMs);
        QTest::qWait(kFragmentSettleMs);
        limit = rlim_t(QFileInfo(file).size()) + kNoFragmentBytes;
        QVERIFY(limitFileSize(limit));
    }
    // The tile learns from its poll that the recording ended by itself and
    // ends it as a stop does, without the operator: the message says what
    // was saved and why it ended, and the tile no longer counts as recording.
    // (The message of its first frame written may come before.)
    const auto endMessages = [&messages] {
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(messages))
            if (!args.at(0).toString().startsWith(QStringLiteral("Запись: ")))
                texts.append(args.at(0).toString());
        return texts;
    };
    QTRY_COMPARE_WITH_TIMEOUT(endMessages().size(), 1, kFileTimeoutMs);
    QVERIFY(!grid.tiles[0].recordDecoder);
    QCOMPARE(grid.tiles[0].recordingSince, qint64(0));
    QVERIFY(grid.tiles[0].recordPath.isEmpty());
    QCOMPARE(grid.recordingCount(), 0);
    QVERIFY(!recorder->recording);
    QVERIFY(!recorder->recordingHalted());
    QCOMPARE(recorder->recordingError(), writeError);
    QCOMPARE(recorder->recordingFile(), afterVideo ? file : QString());
    QVERIFY(!triggerTileEntry(grid, 0, QStringLiteral("Остановить запись")));
    if (afterVideo) {
        QCOMPARE(grid.tiles[0].toast, QStringLiteral("Запись остановлена"));
        QCOMPARE(endMessages().at(0), QStringLiteral("Запись сохранена: %1 (%2)")
                                          .arg(QDir::toNativeSeparators(file), writeError));
    } else {
        QCOMPARE(grid.tiles[0].toast, QStringLiteral("Запись не создана"));
        QCOMPARE(endMessages().at(0), QStringLiteral("Запись не создана: %1").arg(writeError));
        QVERIFY(!QFile::exists(file));
    }
    // The rewrite of the finished MP4 runs (and may fail at the limit as
    // well); once it is done nothing more is written, the limit lifted or not.
    QCOMPARE(StreamDecoder::waitFinalizers(kFinalizeTimeoutMs), 0);
    const qint64 size = QFileInfo(file).size();
    cleanup(); // the limit lifted: nothing more may be written all the same
    QTest::qWait(kPlainRecordMs);
    QCOMPARE(QFileInfo(file).size(), size);
    QVERIFY(logText().contains(
        QStringLiteral(": ошибка записи в %1 — файл достиг предельного размера (%2)")
            .arg(file, QString::fromLocal8Bit(std::strerror(EFBIG)))));
    if (afterVideo) {
        QVERIFY(size <= qint64(limit));
        const RecordingProbe::Info info = RecordingProbe::inspect(file);
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        QCOMPARE(info.videoCodec, QStringLiteral("h264"));
        QVERIFY(info.firstFrameKey);
        QVERIFY(info.decodedFrames > 0);
        QCOMPARE(info.decodeErrors, 0);
    }

    // Without the limit the same stream records and saves plainly again.
    messages.clear();
    QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Начать запись")));
    QCOMPARE(grid.tiles[0].recordDecoder, recorder);
    QTRY_VERIFY_WITH_TIMEOUT(
        !recorder->recordingFile().isEmpty() && recorder->recordingFile() != file, kFileTimeoutMs);
    const QString next = recorder->recordingFile();
    QTRY_VERIFY_WITH_TIMEOUT(grid.tiles[0].recordAnnounced, kFileTimeoutMs);
    QTest::qWait(kPlainRecordMs);
    messages.clear();
    QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Остановить запись")));
    QCOMPARE(grid.tiles[0].toast, QStringLiteral("Запись остановлена"));
    QCOMPARE(messages.count(), 1);
    QCOMPARE(messages.at(0).at(0).toString(),
             QStringLiteral("Запись сохранена: %1").arg(QDir::toNativeSeparators(next)));
    QVERIFY(recorder->recordingError().isEmpty());
}

// A recording that reaches the process's file-size limit, in a run of this
// test started as the program starts, which does not ignore SIGXFSZ by
// itself: the recording stops with its file kept, and the process lives on
// to record again, rather than dying of the signal.
void TestRecordWriteError::programLivesOnAtFileSizeLimit()
{
    if (qEnvironmentVariableIsSet(kAsProgramVar))
        QSKIP("this is the run as the program");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kAsProgramVar), QStringLiteral("1"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("writeErrorIsReported:after the first fragment")});
    QVERIFY(run.waitForStarted());
    const bool ended = run.waitForFinished(kAsProgramTimeoutMs);
    if (!ended)
        run.kill();
    const QByteArray output = run.readAll();
    QVERIFY2(ended, output.constData());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit,
             ("ended by a signal:\n" + output).constData());
    QVERIFY2(run.exitCode() == 0, output.constData());
    QVERIFY2(output.contains("PASS   : TestRecordWriteError::writeErrorIsReported(after the first "
                             "fragment)"),
             output.constData());
}

void TestRecordWriteError::unopenablePartEndsRecording()
{
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = dir.filePath(QStringLiteral("unopenable"));
    VideoGrid grid(&store);
    grid.resize(800, 600);
    QSignalSpy messages(&grid, &VideoGrid::message);
    grid.assignCamera(0, QStringLiteral("cam/1"));
    // Started before the stream has connected: its first part opens at a key
    // frame well after the channel's folder has become a plain file.
    QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Начать запись")));
    const std::shared_ptr<StreamDecoder> recorder = grid.tiles[0].recordDecoder;
    QVERIFY(recorder);
    // The part's name ends with the time of its first frame.
    const QString start = grid.tiles[0].recordPath;
    const QString folder = QFileInfo(start).absolutePath();
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    messages.clear();

    QTRY_COMPARE_WITH_TIMEOUT(messages.count(), 1, kPlayTimeoutMs);
    const QRegularExpression text(QStringLiteral("^Запись не создана: Не удалось начать запись в %1"
                                                 "\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.mp4: .+$")
                                      .arg(QRegularExpression::escape(start)));
    QVERIFY2(text.match(messages.at(0).at(0).toString()).hasMatch(),
             qPrintable(messages.at(0).at(0).toString()));
    QCOMPARE(grid.tiles[0].toast, QStringLiteral("Запись не создана"));
    QVERIFY(!grid.tiles[0].recordDecoder);
    QCOMPARE(grid.recordingCount(), 0);
    QVERIFY(!recorder->recordingHalted());
    QCOMPARE(recorder->state.load(), 1); // the picture goes on
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(kAsProgramVar)) {
        // Whatever this run inherited: a start from the desktop has the default.
        std::signal(SIGXFSZ, SIG_DFL);
        ProcessSetup::prepare();
    } else {
        // Past the limit write() fails with EFBIG instead of the signal killing us.
        std::signal(SIGXFSZ, SIG_IGN);
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestRecordWriteError test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_RecordWriteError.moc"
