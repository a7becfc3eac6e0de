#include "GridFixtures.h"
#include "RecordingProbe.h"
#include "core/DeviceStore.h"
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
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using GridFixtures::customDevice;
using GridFixtures::triggerTileEntry;

constexpr int kShutdownMs = 10000;
constexpr int kPlayTimeoutMs = 20000;
constexpr int kFileTimeoutMs = 20000;
// A refused stream is tried again after a back-off of up to a few seconds.
constexpr int kReconnectTimeoutMs = 60000;

} // namespace

// Manual recording from the tile menu and snapshots against a live RTSP source.
class TestVideoGridRecord : public QObject {
    Q_OBJECT

private slots:
    void recordFromMenuAndSnapshot();
    void recordingWaitsForTheStream();
};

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

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestVideoGridRecord test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridRecord.moc"
