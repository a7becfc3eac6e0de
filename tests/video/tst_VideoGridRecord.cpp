#include "GridFixtures.h"
#include "core/DeviceStore.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QAction>
#include <QApplication>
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

} // namespace

// Manual recording from the tile menu and snapshots against a live RTSP source.
class TestVideoGridRecord : public QObject {
    Q_OBJECT

private slots:
    void recordFromMenuAndSnapshot();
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

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestVideoGridRecord test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridRecord.moc"
