#include "core/DeviceStore.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr int kShutdownMs = 10000;
// Nothing listens on the discard port: decoders fail to connect and retry,
// which is all these tests need of them. No GL is made: the grid is never shown.
const QString kUnreachable = QStringLiteral("rtsp://127.0.0.1:9/");
constexpr qint64 kStart = 1700000000000;
constexpr int kFastBackoffMs = 30;
constexpr int kSliceMs = 5;
constexpr int kFailTimeoutMs = 15000;

qint64 g_now = kStart;
qint64 fakeNow()
{
    return g_now;
}

bool fastBackoff(StreamDecoder &decoder, int delayMs)
{
    for (int waited = 0; waited < std::min(delayMs, kFastBackoffMs); waited += kSliceMs) {
        if (decoder.stopFlag)
            return false;
        QThread::msleep(kSliceMs);
    }
    return !decoder.stopFlag;
}

DeviceInfo device(const QString &id, int channels, bool withSub = true)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.vendor = QStringLiteral("custom");
    d.user.clear();
    d.channels = channels;
    d.customMain = kUnreachable + id + QStringLiteral("/main{ch}");
    if (withSub)
        d.customSub = kUnreachable + id + QStringLiteral("/sub{ch}");
    return d;
}

QString mainUrl(const QString &channel)
{
    const QStringList parts = channel.split(QLatin1Char('/'));
    return kUnreachable + parts[0] + QStringLiteral("/main") + parts[1];
}

QString subUrl(const QString &channel)
{
    const QStringList parts = channel.split(QLatin1Char('/'));
    return kUnreachable + parts[0] + QStringLiteral("/sub") + parts[1];
}

QString urlOf(const std::shared_ptr<StreamDecoder> &decoder)
{
    return decoder ? decoder->url : QString();
}

QVector<QString> channels(const QString &deviceId, int first, int count)
{
    QVector<QString> ids;
    for (int n = first; n < first + count; ++n)
        ids.append(deviceId + QLatin1Char('/') + QString::number(n));
    return ids;
}

} // namespace

Q_DECLARE_METATYPE(VideoGrid::Force)

// The grid's contents, stream choice and timed rules, without drawing.
class TestVideoGrid : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void shrinkingLayoutKeepsFirstTiles();
    void viewLoading();
    void emptyTileReportsAuto();
    void placing();
    void clearing();
    void streamKindBySize();
    void maximizingTakesMain();
    void forcing();
    void subFallback();
    void pendingSubFallback();
    void forcedSubNeverFallsBack();
    void overloadSwitchesToSub();
    void overloadIgnored_data();
    void overloadIgnored();
    void frameRateCap();
    void sharedDecoderCap_data();
    void sharedDecoderCap();
    void rights();
    void archiveMode();
    void reloadingDevice();
    void suspending();
    void statsEvery33Ticks();

private:
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<VideoGrid> grid;
};

void TestVideoGrid::initTestCase()
{
    VideoGrid::setClockForTest(&fakeNow);
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestVideoGrid::cleanupTestCase()
{
    VideoGrid::setClockForTest(nullptr);
    StreamDecoder::setBackoffWaitForTest(nullptr);    // As at program exit: released decoders wind down on threads of their
    // own and must be gone before the process tears down FFmpeg's statics.
    StreamManager::instance()->shutdown(kShutdownMs);
}

void TestVideoGrid::init()
{
    g_now = kStart;
    store = std::make_unique<DeviceStore>();
    store->devices = {device(QStringLiteral("d"), 16), device(QStringLiteral("dx"), 2),
                      device(QStringLiteral("nosub"), 2, false)};
    grid = std::make_unique<VideoGrid>(store.get());
    grid->resize(800, 1200); // 2x2: 600 px high cells, 4x4: 300 px
}

void TestVideoGrid::cleanup()
{
    grid.reset();
    store.reset();
}

void TestVideoGrid::shrinkingLayoutKeepsFirstTiles()
{
    QCOMPARE(grid->layout(), QStringLiteral("4x4"));
    QCOMPARE(int(grid->tiles.size()), 16);
    grid->placeCameras(channels("d", 1, 16), 0);
    std::vector<StreamDecoder *> kept;
    for (int i = 0; i < 4; ++i)
        kept.push_back(grid->tiles[i].decoder.get());
    const std::weak_ptr<StreamDecoder> dropped = grid->tiles[9].decoder;
    QVERIFY(!dropped.expired());
    grid->setSelected(9);

    QSignalSpy changed(grid.get(), &VideoGrid::cellsChanged);
    grid->setLayoutName(QStringLiteral("no such layout"));
    QCOMPARE(grid->layout(), QStringLiteral("4x4"));
    QCOMPARE(int(grid->tiles.size()), 16);
    QCOMPARE(grid->selected, 9);

    grid->setLayoutName(QStringLiteral("2x2"));
    QCOMPARE(changed.count(), 2);
    QCOMPARE(grid->cells(), channels("d", 1, 4));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(grid->tiles[i].decoder.get(), kept[size_t(i)]);
    QVERIFY(dropped.expired()); // tile 9 gave its stream back
    QCOMPARE(grid->selected, -1);
}

void TestVideoGrid::viewLoading()
{
    ViewInfo view;
    view.layout = QStringLiteral("2x2");
    view.cells = {QStringLiteral("d/1"), QStringLiteral("gone/1"), QStringLiteral("d/3"),
                  QStringLiteral("d/4"), QStringLiteral("d/5")};
    view.streams = {7, 1, 2};
    grid->setSelected(3);
    grid->toggleMaximize(3);

    QSignalSpy changed(grid.get(), &VideoGrid::cellsChanged);
    grid->loadView(view);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(grid->layout(), QStringLiteral("2x2"));
    QCOMPARE(grid->cells(), (QVector<QString>{"d/1", "", "d/3", "d/4"}));
    QCOMPARE(grid->streamModes(), (QVector<int>{0, 0, 2, 0}));
    QCOMPARE(grid->selected, -1);
    QCOMPARE(grid->maximizedTile(), -1);
    // Forcing is followed: tile 2 opens its sub stream although it is large.
    QCOMPARE(urlOf(grid->tiles[2].decoder), subUrl("d/3"));
    QCOMPARE(urlOf(grid->tiles[0].decoder), mainUrl("d/1"));
    QVERIFY(!grid->tiles[1].decoder);
}

void TestVideoGrid::emptyTileReportsAuto()
{
    QSignalSpy changed(grid.get(), &VideoGrid::cellsChanged);
    grid->setForce(0, VideoGrid::Main);
    grid->assignCamera(1, QStringLiteral("d/1"));
    grid->setForce(1, VideoGrid::Main);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(grid->streamModes().mid(0, 2), (QVector<int>{0, 1}));
}

void TestVideoGrid::placing()
{
    QSignalSpy changed(grid.get(), &VideoGrid::cellsChanged);

    // From tile 14 of 16: two placed, three dropped.
    grid->placeCameras(channels("d", 1, 5), 14);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(grid->tiles[14].camId, QStringLiteral("d/1"));
    QCOMPARE(grid->tiles[15].camId, QStringLiteral("d/2"));
    QCOMPARE(grid->firstFreeCell(), 0);

    // A negative start begins at the first free tile.
    grid->placeCameras(channels("d", 3, 2), 0);
    changed.clear();
    grid->placeCameras(channels("dx", 1, 2), -1);
    QCOMPARE(grid->tiles[2].camId, QStringLiteral("dx/1"));
    QCOMPARE(grid->tiles[3].camId, QStringLiteral("dx/2"));
    QCOMPARE(changed.count(), 2);

    // The same channel again changes nothing.
    StreamDecoder *before = grid->tiles[2].decoder.get();
    changed.clear();
    grid->placeCameras({QStringLiteral("dx/1")}, 2);
    grid->assignCamera(2, QStringLiteral("dx/1"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(grid->tiles[2].decoder.get(), before);

    // Out of range and empty requests do nothing.
    grid->placeCameras(channels("d", 1, 1), 16);
    grid->placeCameras({}, 0);
    grid->assignCamera(16, QStringLiteral("d/1"));
    grid->assignCamera(-1, QStringLiteral("d/1"));
    QCOMPARE(changed.count(), 0);

    // A full grid: a negative start overwrites from tile 0.
    grid->placeCameras(channels("d", 1, 16), 0);
    QCOMPARE(grid->firstFreeCell(), -1);
    grid->placeCameras({QStringLiteral("nosub/1")}, -1);
    QCOMPARE(grid->tiles[0].camId, QStringLiteral("nosub/1"));

    // Assigning nothing empties a tile and lets its stream go.
    changed.clear();
    const std::weak_ptr<StreamDecoder> old = grid->tiles[5].decoder;
    grid->assignCamera(5, QString());
    QCOMPARE(changed.count(), 1);
    QVERIFY(grid->tiles[5].camId.isEmpty());
    QVERIFY(old.expired());
    QCOMPARE(grid->firstFreeCell(), 5);
}

void TestVideoGrid::clearing()
{
    grid->placeCameras(channels("d", 1, 3), 0);
    grid->toggleMaximize(1);
    QSignalSpy changed(grid.get(), &VideoGrid::cellsChanged);
    grid->clearAll();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(grid->firstFreeCell(), 0);
    QCOMPARE(grid->maximizedTile(), -1);
    for (const VideoGrid::Tile &tile : grid->tiles)
        QVERIFY(!tile.decoder && !tile.pending);
}

void TestVideoGrid::streamKindBySize()
{
    grid->setLayoutName(QStringLiteral("2x2"));
    grid->placeCameras(channels("d", 1, 2), 0);
    grid->assignCamera(2, QStringLiteral("nosub/1"));
    QCOMPARE(urlOf(grid->tiles[0].decoder), mainUrl("d/1"));
    QVERIFY(grid->tiles[0].isMain);

    // Smaller cells want the sub stream; the main one stays on screen until
    // the sub stream has a picture.
    grid->setLayoutName(QStringLiteral("4x4"));
    QCOMPARE(urlOf(grid->tiles[0].decoder), mainUrl("d/1"));
    QCOMPARE(urlOf(grid->tiles[0].pending), subUrl("d/1"));
    QVERIFY(!grid->tiles[0].pendingIsMain);
    QCOMPARE(urlOf(grid->tiles[2].decoder), mainUrl("nosub/1")); // no sub stream at all

    // A new small tile opens the sub stream directly.
    grid->assignCamera(5, QStringLiteral("d/6"));
    QCOMPARE(urlOf(grid->tiles[5].decoder), subUrl("d/6"));
    QVERIFY(!grid->tiles[5].pending);

    // The registry's threshold decides: at 250 the 300 px cells are large.
    store->mainStreamThreshold = 250;
    grid->refreshStreams();
    QCOMPARE(urlOf(grid->tiles[0].decoder), mainUrl("d/1"));
    QVERIFY(!grid->tiles[0].pending); // back to the kind on screen
    QCOMPARE(urlOf(grid->tiles[5].pending), mainUrl("d/6"));
}

void TestVideoGrid::maximizingTakesMain()
{
    grid->placeCameras(channels("d", 1, 3), 0);
    QCOMPARE(urlOf(grid->tiles[1].decoder), subUrl("d/2"));
    grid->toggleMaximize(1);
    QCOMPARE(grid->selected, 1);
    QCOMPARE(grid->cellRect(1), QRect(0, 0, 800, 1200));
    QCOMPARE(urlOf(grid->tiles[1].pending), mainUrl("d/2"));
    QVERIFY(!grid->tiles[0].decoder); // hidden tiles give up their streams
    QVERIFY(!grid->tiles[2].decoder);

    grid->toggleMaximize(1);
    QCOMPARE(grid->maximizedTile(), -1);
    QCOMPARE(urlOf(grid->tiles[1].decoder), subUrl("d/2"));
    QVERIFY(!grid->tiles[1].pending);
    QCOMPARE(urlOf(grid->tiles[0].decoder), subUrl("d/1"));
}

void TestVideoGrid::forcing()
{
    grid->placeCameras({QStringLiteral("d/1"), QStringLiteral("nosub/1")}, 0);
    grid->setForce(0, VideoGrid::Main);
    QCOMPARE(urlOf(grid->tiles[0].pending), mainUrl("d/1"));
    grid->setForce(0, VideoGrid::Sub);
    QCOMPARE(urlOf(grid->tiles[0].decoder), subUrl("d/1"));
    QVERIFY(!grid->tiles[0].pending);
    grid->setForce(1, VideoGrid::Sub);
    QCOMPARE(urlOf(grid->tiles[1].decoder), mainUrl("nosub/1"));
}

void TestVideoGrid::subFallback()
{
    grid->assignCamera(0, QStringLiteral("d/1"));
    VideoGrid::Tile &tile = grid->tiles[0];
    QCOMPARE(urlOf(tile.decoder), subUrl("d/1"));
    QTRY_VERIFY_WITH_TIMEOUT(tile.decoder->failures >= 2, kFailTimeoutMs);

    g_now = kStart + 12000;
    grid->tick();
    QVERIFY(!tile.subFailed);
    QCOMPARE(urlOf(tile.decoder), subUrl("d/1"));

    g_now = kStart + 12001;
    grid->tick();
    QVERIFY(tile.subFailed);
    QCOMPARE(urlOf(tile.decoder), mainUrl("d/1"));
    QVERIFY(tile.isMain);
    QCOMPARE(tile.subSince, qint64(0));

    // The fallback holds while the tile stays as it is...
    grid->refreshStreams();
    QCOMPARE(urlOf(tile.decoder), mainUrl("d/1"));
    QVERIFY(!tile.pending);
    // ...and choosing the sub stream by hand clears it.
    grid->setForce(0, VideoGrid::Sub);
    QVERIFY(!tile.subFailed);
    QCOMPARE(urlOf(tile.pending), subUrl("d/1"));
}

void TestVideoGrid::pendingSubFallback()
{
    grid->setLayoutName(QStringLiteral("2x2"));
    grid->assignCamera(0, QStringLiteral("d/1"));
    grid->setLayoutName(QStringLiteral("4x4"));
    VideoGrid::Tile &tile = grid->tiles[0];
    QVERIFY(tile.pending);
    QTRY_VERIFY_WITH_TIMEOUT(tile.pending->failures >= 2, kFailTimeoutMs);
    g_now = kStart + 12001;
    grid->tick();
    QVERIFY(tile.subFailed);
    QVERIFY(!tile.pending);
    QCOMPARE(urlOf(tile.decoder), mainUrl("d/1"));
}

void TestVideoGrid::forcedSubNeverFallsBack()
{
    grid->assignCamera(0, QStringLiteral("d/1"));
    grid->setForce(0, VideoGrid::Sub);
    VideoGrid::Tile &tile = grid->tiles[0];
    QTRY_VERIFY_WITH_TIMEOUT(tile.decoder->failures >= 2, kFailTimeoutMs);
    g_now = kStart + 60000;
    grid->tick();
    QVERIFY(!tile.subFailed);
    QCOMPARE(urlOf(tile.decoder), subUrl("d/1"));
}

void TestVideoGrid::overloadSwitchesToSub()
{
    grid->setLayoutName(QStringLiteral("2x2"));
    grid->assignCamera(0, QStringLiteral("d/1"));
    VideoGrid::Tile &tile = grid->tiles[0];
    QVERIFY(tile.isMain);
    grid->tick(); // the tile starts counting from here

    tile.decoder->lagDrops += 1;
    tile.decoder->sessionEnds += 1;
    g_now += 1000;
    grid->tick();
    QCOMPARE(tile.overloadUntil, qint64(0));

    tile.decoder->lagDrops += 1;
    g_now += 60000;
    grid->tick();
    QCOMPARE(tile.overloadUntil, g_now + 300000);
    QCOMPARE(tile.toast, QStringLiteral("Сеть перегружена — временно доп. поток"));
    QCOMPARE(tile.toastUntil, g_now + 2500);
    QCOMPARE(urlOf(tile.pending), subUrl("d/1"));
    QCOMPARE(urlOf(tile.decoder), mainUrl("d/1"));

    // The sub stream may have failed in the meantime (nothing serves it); the
    // period runs on either way.
    const qint64 until = tile.overloadUntil;
    g_now = until - 1;
    grid->tick();
    QCOMPARE(tile.overloadUntil, until);
    g_now = until;
    grid->tick();
    QCOMPARE(tile.overloadUntil, qint64(0));
    QVERIFY(!tile.pending); // large again: back to the main stream on screen
}

void TestVideoGrid::overloadIgnored_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<VideoGrid::Force>("force");
    QTest::addColumn<bool>("maximize");
    QTest::addColumn<int>("events");

    QTest::newRow("two events only") << "d/1" << VideoGrid::Auto << false << 2;
    QTest::newRow("maximized tile") << "d/1" << VideoGrid::Auto << true << 5;
    QTest::newRow("forced main") << "d/1" << VideoGrid::Main << false << 5;
    QTest::newRow("no sub stream") << "nosub/1" << VideoGrid::Auto << false << 5;
}

void TestVideoGrid::overloadIgnored()
{
    QFETCH(QString, channel);
    QFETCH(VideoGrid::Force, force);
    QFETCH(bool, maximize);
    QFETCH(int, events);

    grid->setLayoutName(QStringLiteral("2x2"));
    grid->assignCamera(0, channel);
    grid->setForce(0, force);
    if (maximize)
        grid->toggleMaximize(0);
    VideoGrid::Tile &tile = grid->tiles[0];
    QVERIFY(tile.isMain);
    grid->tick();
    tile.decoder->lagDrops += events;
    g_now += 1000;
    grid->tick();
    QCOMPARE(tile.overloadUntil, qint64(0));
    QVERIFY(!tile.pending);
    QVERIFY(tile.toast.isEmpty());
}

void TestVideoGrid::frameRateCap()
{
    grid->resize(800, 400); // 4x4: 100 px high cells
    grid->assignCamera(0, QStringLiteral("d/1"));
    grid->tick();
    QCOMPARE(grid->tiles[0].decoder->maxFps.load(), 20);
    QCOMPARE(grid->tiles[0].decoder->gpuWidth.load(), 0); // no zero-copy here

    grid->toggleMaximize(0);
    QVERIFY(grid->tiles[0].pending);
    grid->tick();
    QCOMPARE(grid->tiles[0].decoder->maxFps.load(), 0);
}

void TestVideoGrid::sharedDecoderCap_data()
{
    QTest::addColumn<int>("otherCellHeight"); // of the other grid's 2x2 layout
    QTest::addColumn<bool>("otherMaximized");
    QTest::addColumn<int>("expected");
    QTest::newRow("small here, maximized there") << 120 << true << 0;
    QTest::newRow("small here, large there") << 300 << false << 0;
    QTest::newRow("small here, medium there") << 200 << false << 25;
    QTest::newRow("small in both") << 120 << false << 20;
}

// The same stream small in this window and larger in another: its decoder
// gets what the larger tile needs, however the two grids' polls interleave,
// and this grid's own need again once the other lets go.
void TestVideoGrid::sharedDecoderCap()
{
    QFETCH(int, otherCellHeight);
    QFETCH(bool, otherMaximized);
    QFETCH(int, expected);
    constexpr int kOwnCap = 20; // 4x4 cells of 100 px
    constexpr int kTicks = 50;
    const QString channel = QStringLiteral("nosub/1"); // one stream for every tile size

    grid->resize(800, 400);
    grid->assignCamera(0, channel);
    auto other = std::make_unique<VideoGrid>(store.get());
    other->setLayoutName(QStringLiteral("2x2"));
    other->resize(800, 2 * otherCellHeight);
    other->assignCamera(0, channel);
    if (otherMaximized)
        other->toggleMaximize(0);
    StreamDecoder *decoder = grid->tiles[0].decoder.get();
    QVERIFY(decoder);
    QCOMPARE(other->tiles[0].decoder.get(), decoder);

    // Each grid's need counts from its first poll on.
    grid->tick();
    other->tick();
    for (int i = 0; i < kTicks; ++i) {
        grid->tick();
        QCOMPARE(decoder->maxFps.load(), expected);
        other->tick();
        QCOMPARE(decoder->maxFps.load(), expected);
    }

    // The other tile closed: at its next poll only this tile's need is left.
    other->assignCamera(0, QString());
    other->tick();
    QCOMPARE(decoder->maxFps.load(), kOwnCap);
    grid->tick();
    QCOMPARE(decoder->maxFps.load(), kOwnCap);

    // Shown there again (an emptied tile stays maximized), then the other
    // grid goes away altogether.
    other->assignCamera(0, channel);
    QCOMPARE(other->maximizedTile(), otherMaximized ? 0 : -1);
    other->tick();
    QCOMPARE(decoder->maxFps.load(), expected);
    other.reset();
    QCOMPARE(decoder->maxFps.load(), kOwnCap);
}

void TestVideoGrid::rights()
{
    DeviceStore::User boss;
    boss.name = QStringLiteral("boss");
    boss.role = QStringLiteral("admin");
    DeviceStore::User op;
    op.name = QStringLiteral("op");
    op.role = QStringLiteral("operator");
    op.allCams = false;
    op.cams = QStringList{QStringLiteral("d/1")};
    op.allArch = false;
    op.arch = QStringList{QStringLiteral("d/2")};
    store->users = {boss, op};
    store->securityEnabled = true;

    grid->placeCameras(channels("d", 1, 2), 0);
    QVERIFY(!grid->allowed(QStringLiteral("d/1"))); // nobody logged in
    QVERIFY(!grid->tiles[0].decoder && !grid->tiles[1].decoder);
    QCOMPARE(grid->tiles[0].camId, QStringLiteral("d/1")); // kept, shown locked

    store->setViewer(QStringLiteral("op"));
    QVERIFY(grid->tiles[0].decoder);
    QVERIFY(!grid->tiles[1].decoder);

    grid->setArchiveMode([](const CameraInfo &camera) { return kUnreachable + camera.id; });
    QVERIFY(!grid->allowed(QStringLiteral("d/1")));
    QVERIFY(grid->allowed(QStringLiteral("d/2")));

    store->setViewer(QStringLiteral("boss"));
    QVERIFY(grid->tiles[0].decoder && grid->tiles[1].decoder);

    store->users.clear(); // security on without users: everything is open
    store->setViewer(QString());
    QVERIFY(grid->allowed(QStringLiteral("d/1")));
}

void TestVideoGrid::archiveMode()
{
    grid->setArchiveMode([](const CameraInfo &camera) {
        return camera.channel == 3 ? QString() : kUnreachable + QStringLiteral("rec/") + camera.id;
    });
    QVERIFY(grid->isArchiveMode());
    grid->resize(800, 400);
    grid->placeCameras(channels("d", 1, 3), 0);
    QCOMPARE(urlOf(grid->tiles[0].decoder), kUnreachable + QStringLiteral("rec/d/1"));
    QVERIFY(grid->tiles[0].decoder->playback);
    QVERIFY(grid->tiles[0].isMain);
    QVERIFY(!grid->tiles[2].decoder); // no playback address
    grid->tick();
    QCOMPARE(grid->tiles[0].decoder->maxFps.load(), 0); // archive is never capped
    QVERIFY(!grid->tileEnded(0));
    QCOMPARE(grid->tilePosition(5), -1.0);
    QVERIFY(!grid->tileEnded(5));
    QCOMPARE(grid->tilePosition(99), -1.0);

    grid->setPaused(true);
    QVERIFY(grid->isPaused());
    QVERIFY(!grid->tiles[0].decoder);
    QCOMPARE(grid->tilePosition(0), -1.0);
    grid->refreshStreams();
    QVERIFY(!grid->tiles[0].decoder); // paused: nothing is opened
    grid->setPaused(false);
    QCOMPARE(urlOf(grid->tiles[1].decoder), kUnreachable + QStringLiteral("rec/d/2"));
}

void TestVideoGrid::reloadingDevice()
{
    grid->placeCameras(channels("d", 1, 4), 0);
    grid->assignCamera(4, QStringLiteral("dx/1"));
    const std::weak_ptr<StreamDecoder> first = grid->tiles[0].decoder;
    StreamDecoder *other = grid->tiles[4].decoder.get();
    QSignalSpy changed(grid.get(), &VideoGrid::cellsChanged);

    grid->reloadDevice(QStringLiteral("D")); // ids are case-sensitive
    QVERIFY(!first.expired());

    store->devices[0].channels = 2;
    grid->reloadDevice(QStringLiteral("d"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(grid->cells().mid(0, 5), (QVector<QString>{"d/1", "d/2", "", "", "dx/1"}));
    QVERIFY(first.expired()); // reconnected with a fresh decoder
    QCOMPARE(urlOf(grid->tiles[0].decoder), subUrl("d/1"));
    QCOMPARE(grid->tiles[4].decoder.get(), other); // "dx" is another device

    changed.clear();
    grid->reloadDevice(QStringLiteral("d"));
    QCOMPARE(changed.count(), 0); // nothing emptied
}

void TestVideoGrid::suspending()
{
    grid->placeCameras(channels("d", 1, 2), 0);
    grid->setSuspended(true);
    QVERIFY(grid->isSuspended());
    QVERIFY(!grid->tiles[0].decoder && !grid->tiles[1].decoder);
    grid->refreshStreams();
    QVERIFY(!grid->tiles[0].decoder);
    grid->setSuspended(false);
    QCOMPARE(urlOf(grid->tiles[0].decoder), subUrl("d/1"));
    QCOMPARE(urlOf(grid->tiles[1].decoder), subUrl("d/2"));
}

void TestVideoGrid::statsEvery33Ticks()
{
    grid->placeCameras(channels("d", 1, 2), 0);
    QSignalSpy stats(grid.get(), &VideoGrid::stats);
    while (stats.isEmpty())
        grid->tick();
    stats.clear();
    for (int i = 0; i < 32; ++i)
        grid->tick();
    QCOMPARE(stats.count(), 0);
    grid->tick();
    QCOMPARE(stats.count(), 1);
    QCOMPARE(stats.at(0).at(0).toInt(), 2);
    QCOMPARE(stats.at(0).at(1).toInt(), 0);
}

int main(int argc, char *argv[])
{
    // Nothing is shown, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestVideoGrid test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGrid.moc"
