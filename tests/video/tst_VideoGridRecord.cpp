#include "GridFixtures.h"
#include "RecordingProbe.h"
#include "common/OtherUser.h"
#include "common/PlantedLinks.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/TileOverlay.h"
#include "video/VideoGrid.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QDirIterator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

using GridFixtures::customDevice;
using GridFixtures::triggerTileEntry;

constexpr int kShutdownMs = 10000;
constexpr int kPlayTimeoutMs = 20000;
constexpr int kFileTimeoutMs = 20000;
// A refused stream is tried again after a back-off of up to a few seconds.
constexpr int kReconnectTimeoutMs = 60000;
constexpr int kFastBackoffMs = 100;
constexpr int kSliceMs = 10;
constexpr int kPartMs = 1500; // a key frame or two in the part

// Back-off without the real seconds, still ending on stop like the real wait.
bool fastBackoff(StreamDecoder &decoder, int delayMs)
{
    for (int waited = 0; waited < std::min(delayMs, kFastBackoffMs); waited += kSliceMs) {
        if (decoder.stopFlag)
            return false;
        QThread::msleep(kSliceMs);
    }
    return !decoder.stopFlag;
}

// The camera on the grid's first tile, playing, and a recording begun
// there whose first part is open: the recording's decoder, null when a
// step did not come in time.
std::shared_ptr<StreamDecoder> recordOnFirstTile(VideoGrid &grid)
{
    grid.assignCamera(0, QStringLiteral("cam/1"));
    if (!QTest::qWaitFor(
            [&] {
                return grid.tiles[0].decoder && grid.tiles[0].decoder->state == 1 &&
                       grid.tiles[0].decoder->latestCpu();
            },
            kPlayTimeoutMs) ||
        !triggerTileEntry(grid, 0, QStringLiteral("Начать запись")))
        return nullptr;
    std::shared_ptr<StreamDecoder> recorder = grid.tiles[0].recordDecoder;
    if (!recorder ||
        !QTest::qWaitFor([&] { return !recorder->recordingFile().isEmpty(); }, kFileTimeoutMs))
        return nullptr;
    return recorder;
}

// A folder another user may have made in a shared folder: open to all, and
// theirs where the test can give it away (as root).
bool makeTheirs(const QString &folder, mode_t mode)
{
    return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), mode) == 0 &&
           (!canGiveToOtherUser() || giveToOtherUser(folder));
}

// Everything below folder, for a message.
QStringList everything(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    return found;
}

QString messageAfter(const QSignalSpy &messages, const QString &prefix)
{
    for (const QList<QVariant> &args : messages)
        if (args.at(0).toString().startsWith(prefix))
            return args.at(0).toString();
    return QString();
}

// The stop's message: the last one about the recording that is not the
// message of its first frame ("Запись: <папка>").
QString stopMessage(const QSignalSpy &messages)
{
    QString found;
    for (const QList<QVariant> &args : messages) {
        const QString text = args.at(0).toString();
        if (text.startsWith(QStringLiteral("Запись ")))
            found = text;
    }
    return found;
}

QString logText()
{
    QFile log(StreamLog::path());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

} // namespace

// Manual recording from the tile menu and snapshots against a live RTSP source.
class TestVideoGridRecord : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void recordFromMenuAndSnapshot();
    void recordingWaitsForTheStream();
    void cameraFolderSwappedForALink_data();
    void cameraFolderSwappedForALink();
    void partsNameSwappedWhileRecording();
    void reconnectedRecordingNamesItsParts();
    void partsGoneOrMovedWhileRecording_data();
    void partsGoneOrMovedWhileRecording();
};

void TestVideoGridRecord::initTestCase()
{
    StreamLog::init(false);
}

void TestVideoGridRecord::recordFromMenuAndSnapshot()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    store.snapshotDirSetting = dir.filePath(QStringLiteral("snap"));
    {
        VideoGrid grid(&store);
        grid.resize(800, 600);
        QSignalSpy messages(&grid, &VideoGrid::message);
        grid.assignCamera(0, QStringLiteral("cam/1"));
        QTRY_VERIFY_WITH_TIMEOUT(grid.tiles[0].decoder && grid.tiles[0].decoder->state == 1 &&
                                     grid.tiles[0].decoder->latestCpu(),
                                 kPlayTimeoutMs);

        QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Начать запись")));
        QCOMPARE(grid.recordingCount(), 1);
        const std::shared_ptr<StreamDecoder> recorder = grid.tiles[0].recordDecoder;
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->recordingFile().isEmpty(), kFileTimeoutMs);
        const QString file = recorder->recordingFile();
        QVERIFY(file.startsWith(store.recordDirSetting + QLatin1Char('/')));
        QTest::qWait(1500); // a key frame or two in the file

        messages.clear();
        QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Остановить запись")));
        QCOMPARE(grid.recordingCount(), 0);
        QCOMPARE(grid.tiles[0].toast, QStringLiteral("Запись остановлена"));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Запись сохранена: %1").arg(QDir::toNativeSeparators(file)));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0, kFileTimeoutMs);

        messages.clear();
        grid.takeSnapshot(0);
        QCOMPARE(grid.tiles[0].toast, QStringLiteral("Снимок сохранён"));
        QCOMPARE(messages.count(), 1);
        const QString shot = messages.at(0).at(0).toString().section(QStringLiteral("Снимок: "), 1);
        const QString path = QDir::fromNativeSeparators(shot);
        QVERIFY(path.startsWith(store.snapshotDirSetting + QStringLiteral("/cam")));
        QVERIFY(path.endsWith(QStringLiteral(".jpg")));
        const QImage image(path);
        QCOMPARE(image.size(), QSize(640, 360)); // already 16:9: unscaled
    }
    StreamDecoder::waitFinalizers(kShutdownMs);
    StreamManager::instance()->shutdown(kShutdownMs);
}

// A recording started while the camera refuses its stream: it waits, says
// so, and counts no time; once the camera is back, its first frame starts
// the count and the toast and the message tell of the recording.
void TestVideoGridRecord::recordingWaitsForTheStream()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    rtsp.stop(); // the port refuses from now on
    QTemporaryDir dir;
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    {
        VideoGrid grid(&store);
        grid.resize(800, 600);
        QSignalSpy messages(&grid, &VideoGrid::message);
        grid.assignCamera(0, QStringLiteral("cam/1"));
        const qint64 askedMs = QDateTime::currentMSecsSinceEpoch();
        grid.toggleRecording(0);
        const VideoGrid::Tile &tile = grid.tiles[0];
        QVERIFY(tile.recordDecoder);
        QTRY_VERIFY_WITH_TIMEOUT(tile.recordDecoder->failures > 0, kPlayTimeoutMs);
        QVERIFY(!QFileInfo::exists(store.recordDirSetting)); // made by the first frame
        grid.tick();
        QCOMPARE(tile.toast, QStringLiteral("Ручная запись: ожидание потока"));
        QCOMPARE(messages.count(), 1);
        const QString folder = QDir::toNativeSeparators(dir.filePath(QStringLiteral("rec/cam")));
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Ручная запись ожидает поток: %1").arg(folder));
        QCOMPARE(tile.recordDecoder->recordStartMs.load(), qint64(0));
        QCOMPARE(TileOverlay::recordBadgeText(tile, QDateTime::currentMSecsSinceEpoch()),
                 QStringLiteral("ожидание потока"));

        // The camera comes back in a later second than the press, so that
        // the two times differ in the file's name.
        QTRY_VERIFY(QDateTime::currentMSecsSinceEpoch() / 1000 > askedMs / 1000);
        const qint64 back = QDateTime::currentMSecsSinceEpoch();
        QVERIFY2(rtsp.restart(&why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(!tile.recordDecoder->recordingFile().isEmpty(),
                                 kReconnectTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(tile.toast, QStringLiteral("Ручная запись начата"),
                                  kFileTimeoutMs);
        QCOMPARE(messages.last().at(0).toString(), QStringLiteral("Запись: %1").arg(folder));
        // The time runs from the first frame written, not from the press.
        const qint64 first = tile.recordDecoder->recordStartMs;
        QVERIFY2(first >= back, qPrintable(QStringLiteral("%1 < %2").arg(first).arg(back)));
        QCOMPARE(TileOverlay::recordBadgeText(tile, first + 999), QStringLiteral("REC 00:00:00"));
        QCOMPARE(TileOverlay::recordBadgeText(tile, first + 65500), QStringLiteral("REC 00:01:05"));
        // So does the file's name: the local time of the first frame.
        const QString file = tile.recordDecoder->recordingFile();
        const QString expected = dir.filePath(QStringLiteral("rec/cam/cam_%1.mp4"))
                                     .arg(QDateTime::fromMSecsSinceEpoch(first).toString(
                                         QStringLiteral("yyyy-MM-dd_HH-mm-ss")));
        QCOMPARE(file, expected);

        messages.clear();
        grid.toggleRecording(0);
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Запись сохранена: %1").arg(QDir::toNativeSeparators(file)));
        // The finished file carries that time as its creation time.
        QCOMPARE(StreamDecoder::waitFinalizers(kShutdownMs), 0);
        const RecordingProbe::Info info = RecordingProbe::inspect(file, false);
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        QVERIFY2(RecordingProbe::indexInFront(file), qPrintable(file));
        QCOMPARE(info.createdSeconds, first / 1000);
    }
    StreamDecoder::waitFinalizers(kShutdownMs);
    StreamManager::instance()->shutdown(kShutdownMs);
}

void TestVideoGridRecord::cameraFolderSwappedForALink_data()
{
    QTest::addColumn<bool>("toOperators");
    QTest::newRow("to a folder of the other user's") << false;
    QTest::newRow("to the operator's own folder") << true;
}

// Recordings and snapshots go into a folder shared by all (0777, not
// sticky) where another user made the camera's folder. While the operator
// records, that user moves the camera's folder aside and puts a link in its
// place; the camera drops and comes back. Nothing of the operator's lands
// behind the link: the recording's second part goes into the recording's
// own folder, held since its first part, wherever it now is, and the stop
// says where; the next snapshot refuses the link, goes to the fallback
// folder and says why.
void TestVideoGridRecord::cameraFolderSwappedForALink()
{
    QFETCH(bool, toOperators);
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    PlantedLinks sharedFolder(shared, dir.filePath(QStringLiteral("own")));
    QVERIFY(sharedFolder.make());
    const QString camera = QDir(shared).filePath(QStringLiteral("cam"));
    QVERIFY(makeTheirs(camera, 0777));
    const QString moved = camera + QStringLiteral(".moved");
    const QString target =
        dir.filePath(toOperators ? QStringLiteral("operator-home") : QStringLiteral("theirs"));
    QVERIFY(toOperators
                ? QDir().mkpath(target) && ::chmod(QFile::encodeName(target).constData(), 0700) == 0
                : makeTheirs(target, 0777));
    const QString fallback =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
        QStringLiteral("/Снимки/cam");
    QDir(fallback).removeRecursively();

    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = shared;
    store.snapshotDirSetting = shared;
    {
        VideoGrid grid(&store);
        grid.resize(800, 600);
        QSignalSpy messages(&grid, &VideoGrid::message);
        QSignalSpy blocked(&grid, &VideoGrid::folderBlocked);
        const std::shared_ptr<StreamDecoder> recorder = recordOnFirstTile(grid);
        QVERIFY(recorder);
        const QString first = QFileInfo(recorder->recordingFile()).fileName();
        QCOMPARE(recorder->recordingFile(), QDir(camera).filePath(first));
        grid.takeSnapshot(0);
        QCOMPARE(grid.tiles[0].toast, QStringLiteral("Снимок сохранён"));
        QTest::qWait(kPartMs);

        QVERIFY(QFile::rename(camera, moved));
        QVERIFY(QFile::link(target, camera));
        QVERIFY(!canGiveToOtherUser() || giveToOtherUser(camera));
        QVERIFY2(rtsp.restart(&why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingFile().endsWith(QStringLiteral("_часть2.mp4")),
                                 kReconnectTimeoutMs);
        QTest::qWait(kPartMs);
        messages.clear();
        grid.takeSnapshot(0);
        const QString shot = messageAfter(messages, QStringLiteral("Снимок"));
        QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Остановить запись")));
        const QString stop = messageAfter(messages, QStringLiteral("Запись"));
        QCOMPARE(StreamDecoder::waitFinalizers(kShutdownMs), 0);

        const QStringList behind = everything(target);
        qInfo().noquote() << "behind the link:" << behind.size() << "files" << behind
                          << "| the camera's own folder:" << everything(moved);
        QVERIFY2(behind.isEmpty(), qPrintable(behind.join(QStringLiteral(", "))));

        // Both parts in the recording's own folder, as the stop says.
        const QString second = QFileInfo(first).completeBaseName() + QStringLiteral("_часть2.mp4");
        for (const QString &name : {first, second}) {
            const QString path = QDir(moved).filePath(name);
            QVERIFY2(RecordingProbe::indexInFront(path), qPrintable(path));
            QVERIFY2(RecordingProbe::inspect(path, false).error.isEmpty(), qPrintable(path));
        }
        QCOMPARE(stop, QStringLiteral("Запись сохранена: %1; %2; папку %3 подменили ссылкой или "
                                      "другой папкой, запись — в своей папке, она теперь %4")
                           .arg(QDir(moved).filePath(first), QDir(moved).filePath(second), camera,
                                moved));
        QVERIFY2(logText().contains(QStringLiteral("папка %1 подменена").arg(camera)),
                 qPrintable(logText().right(2000)));

        // The snapshot refused the link and went to the fallback folder.
        QCOMPARE(grid.tiles[0].toast, QStringLiteral("Запись остановлена"));
        const QString refused =
            QStringLiteral("папка %1 — символическая ссылка в общей или чужой папке, файлы через "
                           "неё не сохраняются")
                .arg(camera);
        QVERIFY2(shot.startsWith(QStringLiteral("Снимок: %1/").arg(fallback)) &&
                     shot.endsWith(QStringLiteral(".jpg (%1)").arg(refused)),
                 qPrintable(shot));
        QCOMPARE(blocked.count(), 1);
        QCOMPARE(blocked.at(0).at(2).toString(), refused);
        QVERIFY(logText().contains(refused));
        QCOMPARE(QDir(fallback).entryList(QDir::Files).size(), 1);
    }
    QDir(fallback).removeRecursively();
    StreamDecoder::setBackoffWaitForTest(nullptr);
    QStandardPaths::setTestModeEnabled(false);
    StreamManager::instance()->shutdown(kShutdownMs);
}

// The recording's file is moved aside within its shared folder and a link
// put at its name while it records: the stop names the file that holds the
// recording and says that its name was taken, never the link.
void TestVideoGridRecord::partsNameSwappedWhileRecording()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    const QString camera = QDir(shared).filePath(QStringLiteral("cam"));
    PlantedLinks traps(camera, dir.filePath(QStringLiteral("own")));
    QVERIFY(traps.make());
    QVERIFY(makeTheirs(shared, 0777));
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = shared;
    {
        VideoGrid grid(&store);
        grid.resize(800, 600);
        QSignalSpy messages(&grid, &VideoGrid::message);
        const std::shared_ptr<StreamDecoder> recorder = recordOnFirstTile(grid);
        QVERIFY(recorder);
        const QString file = recorder->recordingFile();
        QTest::qWait(kPartMs);
        const QString aside = QDir(camera).filePath(QStringLiteral("aside.mp4"));
        QVERIFY(QFile::rename(file, aside));
        QVERIFY(traps.plant(QFileInfo(file).fileName()));
        QTest::qWait(kPartMs);
        messages.clear();
        QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Остановить запись")));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Запись сохранена: %1 (имя %2 занято другим файлом или ссылкой)")
                     .arg(aside, QFileInfo(file).fileName()));
        QCOMPARE(StreamDecoder::waitFinalizers(kShutdownMs), 0);
        QVERIFY2(traps.damage().isEmpty(), qPrintable(traps.damage()));
        const RecordingProbe::Info info = RecordingProbe::inspect(aside, false);
        QVERIFY2(info.error.isEmpty(), qPrintable(info.error));
        QVERIFY(info.firstVideoKey);
    }
    StreamManager::instance()->shutdown(kShutdownMs);
}

// A recording the camera's reconnect split in two: the stop names the
// folder, the count and both parts.
void TestVideoGridRecord::reconnectedRecordingNamesItsParts()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
    QTemporaryDir dir;
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    {
        VideoGrid grid(&store);
        grid.resize(800, 600);
        QSignalSpy messages(&grid, &VideoGrid::message);
        const std::shared_ptr<StreamDecoder> recorder = recordOnFirstTile(grid);
        QVERIFY(recorder);
        const QString first = recorder->recordingFile();
        QTest::qWait(kPartMs);
        QVERIFY2(rtsp.restart(&why), qPrintable(why));
        QTRY_VERIFY_WITH_TIMEOUT(recorder->recordingFile().endsWith(QStringLiteral("_часть2.mp4")),
                                 kReconnectTimeoutMs);
        const QString second = recorder->recordingFile();
        messages.clear();
        QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Остановить запись")));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(),
                 QStringLiteral("Запись сохранена в %1, частей: 2 — %2, %3")
                     .arg(dir.filePath(QStringLiteral("rec/cam")), QFileInfo(first).fileName(),
                          QFileInfo(second).fileName()));
        QCOMPARE(StreamDecoder::waitFinalizers(kShutdownMs), 0);
    }
    StreamDecoder::setBackoffWaitForTest(nullptr);
    StreamManager::instance()->shutdown(kShutdownMs);
}

void TestVideoGridRecord::partsGoneOrMovedWhileRecording_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("folder removed") << QStringLiteral("rm -rf cam");
    QTest::newRow("folder moved aside and removed") << QStringLiteral("mv cam cam.x; rm -rf cam.x");
    QTest::newRow("folder moved") << QStringLiteral("mv cam cam.x");
    QTest::newRow("first part removed after it was finished") << QStringLiteral("rm cam/part1");
    QTest::newRow("first part removed while it was written")
        << QStringLiteral("rm cam/part1 while written");
}

// In a folder shared by all, someone removes or moves the camera's folder,
// or the recording's first part, while it records; the camera drops and
// comes back. The stop tells each part's fate as it is: gone, kept where
// its folder now is, and "saved" only of what is still there.
void TestVideoGridRecord::partsGoneOrMovedWhileRecording()
{
    QFETCH(QString, change);
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
    QTemporaryDir dir;
    const QString shared = dir.filePath(QStringLiteral("shared"));
    QVERIFY(makeTheirs(shared, 0777));
    const QString camera = QDir(shared).filePath(QStringLiteral("cam"));
    const QString moved = camera + QStringLiteral(".x");
    DeviceStore store;
    store.devices = {customDevice(QStringLiteral("cam"), rtsp.url(QStringLiteral("/h264")))};
    store.recordDirSetting = shared;
    {
        VideoGrid grid(&store);
        grid.resize(800, 600);
        QSignalSpy messages(&grid, &VideoGrid::message);
        const std::shared_ptr<StreamDecoder> recorder = recordOnFirstTile(grid);
        QVERIFY(recorder);
        const QString first = recorder->recordingFile();
        const QString firstName = QFileInfo(first).fileName();
        const QString secondName =
            QFileInfo(first).completeBaseName() + QStringLiteral("_часть2.mp4");
        QTest::qWait(kPartMs);
        const bool folderGone = change.startsWith(QStringLiteral("rm -rf")) ||
                                change.contains(QStringLiteral("rm -rf cam.x"));
        if (change.startsWith(QStringLiteral("mv")))
            QVERIFY(QFile::rename(camera, moved));
        if (change.contains(QStringLiteral("rm -rf")))
            QVERIFY(
                QDir(change.startsWith(QStringLiteral("mv")) ? moved : camera).removeRecursively());
        if (change == QStringLiteral("rm cam/part1 while written"))
            QVERIFY(QFile::remove(first));
        QVERIFY2(rtsp.restart(&why), qPrintable(why));
        QString stop;
        if (folderGone) {
            // The second part finds no folder to go into: the recording ends
            // by itself, and the tile's poll tells the stop.
            QTRY_VERIFY_WITH_TIMEOUT(grid.recordingCount() == 0, kReconnectTimeoutMs);
            stop = stopMessage(messages);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                recorder->recordingFile().endsWith(QStringLiteral("_часть2.mp4")),
                kReconnectTimeoutMs);
            QTest::qWait(kPartMs);
            if (change == QStringLiteral("rm cam/part1")) {
                // Once its rewrite is done: a part removed as it is written
                // is kept by the rewrite under a name of its own.
                QCOMPARE(StreamDecoder::waitFinalizers(kShutdownMs), 0);
                QVERIFY(QFile::remove(first));
            }
            messages.clear();
            QVERIFY(triggerTileEntry(grid, 0, QStringLiteral("Остановить запись")));
            QCOMPARE(messages.count(), 1);
            stop = messages.at(0).at(0).toString();
        }
        QCOMPARE(StreamDecoder::waitFinalizers(kShutdownMs), 0);

        QString expected;
        if (folderGone) {
            QVERIFY2(!QFileInfo::exists(camera) && !QFileInfo::exists(moved),
                     qPrintable(everything(shared).join(QStringLiteral(", "))));
            expected = QStringLiteral("Запись утрачена: %1 — удалена вместе со своей папкой "
                                      "(Не удалось начать запись в %2: файл или папка не найдены)")
                           .arg(first, QDir(camera).filePath(secondName));
        } else if (change == QStringLiteral("mv cam cam.x")) {
            // Only moved: nothing is in its old place, and nothing replaced it.
            const QString real = QFileInfo(moved).canonicalFilePath();
            for (const QString &name : {firstName, secondName})
                QVERIFY2(RecordingProbe::inspect(QDir(moved).filePath(name), false).error.isEmpty(),
                         qPrintable(name));
            expected = QStringLiteral("Запись сохранена: %1; %2; папку %3 перенесли, она теперь %4")
                           .arg(QDir(real).filePath(firstName), QDir(real).filePath(secondName),
                                camera, real);
        } else if (change == QStringLiteral("rm cam/part1 while written")) {
            // The part's rewrite, made from what was written, keeps it under
            // the rewrite's own name; nothing took the name it had.
            const QString second = QDir(camera).filePath(secondName);
            const QString kept = first + QStringLiteral(".tmp.mp4");
            QVERIFY2(RecordingProbe::inspect(kept, false).error.isEmpty(), qPrintable(kept));
            QVERIFY(!QFileInfo::exists(first));
            expected = QStringLiteral("Запись сохранена: %1 (файл %2 удалили или переименовали во "
                                      "время записи, запись сохранена под этим именем); %3")
                           .arg(kept, firstName, second);
        } else {
            const QString second = QDir(camera).filePath(secondName);
            QVERIFY2(RecordingProbe::inspect(second, false).error.isEmpty(), qPrintable(second));
            expected = QStringLiteral("Запись сохранена не полностью: %1 — удалена или перенесена "
                                      "из своей папки, где она теперь, неизвестно; %2")
                           .arg(first, second);
        }
        QCOMPARE(stop, expected);
    }
    StreamDecoder::setBackoffWaitForTest(nullptr);
    StreamManager::instance()->shutdown(kShutdownMs);
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestVideoGridRecord test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridRecord.moc"
