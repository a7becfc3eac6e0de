#include "GridFixtures.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/AudioOutput.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QtTest>

#include <memory>

namespace {

using GridFixtures::customDevice;

constexpr int kShutdownMs = 10000;
constexpr int kPlayTimeoutMs = 15000;
constexpr int kPollVerdictMs = 2000; // a few 500 ms polls: a verdict not given by then is not coming
constexpr int kVerdictWaitMs = 15000; // a verdict awaited: the polls may run late on a busy machine
constexpr int kFastBackoffMs = 30;
constexpr int kSliceMs = 5;
// Nothing listens on the discard port: these decoders never open a session,
// so nothing but the test writes their sound flags.
const QString kUnreachable = QStringLiteral("rtsp://127.0.0.1:9/");

const QString kOn = QStringLiteral("Звук включён");
const QString kOff = QStringLiteral("Звук выключен");
const QString kSearching = QStringLiteral("Поиск звука…");
const QString kNoSound = QStringLiteral("В потоке нет звука");
const QString kNotFound =
    QStringLiteral("Звук у камеры не найден (подробности — в журнале потоков)");

bool fastBackoff(StreamDecoder &decoder, int delayMs)
{
    for (int waited = 0; waited < std::min(delayMs, kFastBackoffMs); waited += kSliceMs) {
        if (decoder.stopFlag)
            return false;
        QThread::msleep(kSliceMs);
    }
    return !decoder.stopFlag;
}

QVector<QString> channels(const QString &deviceId, int count)
{
    QVector<QString> ids;
    for (int n = 1; n <= count; ++n)
        ids.append(deviceId + QLatin1Char('/') + QString::number(n));
    return ids;
}

StreamDecoder *source()
{
    return AudioOutput::instance()->currentSource();
}

// What another window does to its own grid while this one plays.
enum OtherStep { Suspend, RestoreMaximized, MoveSelection, SoundOff, CloseTile, Destroy };

} // namespace

// Tile sound: one tile of a grid at a time, the player's source following it,
// the rights check, the toasts, and the poll of a sound search still running.
class TestVideoGridSound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void onAndOff();
    void onlyOneTile();
    void ignoredTiles();
    void rights();
    void muteAndRelease();
    void otherGridKeepsItsSound_data();
    void otherGridKeepsItsSound();
    void searchPoll();
    void searchPollEndsSilently();
    void streamsWithAndWithoutSound();

private:
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<VideoGrid> grid;
};

void TestVideoGridSound::initTestCase()
{
    StreamLog::init(false);
    StreamDecoder::setBackoffWaitForTest(&fastBackoff);
}

void TestVideoGridSound::cleanupTestCase()
{
    StreamDecoder::setBackoffWaitForTest(nullptr);
    StreamManager::instance()->shutdown(kShutdownMs);
}

void TestVideoGridSound::init()
{
    store = std::make_unique<DeviceStore>();
    store->devices = {
        customDevice(QStringLiteral("d"), kUnreachable + QStringLiteral("d/main{ch}"), 4)};
    grid = std::make_unique<VideoGrid>(store.get());
    grid->resize(800, 600);
    grid->setLayoutName(QStringLiteral("2x2"));
}

void TestVideoGridSound::cleanup()
{
    grid.reset();
    store.reset();
    QCOMPARE(source(), nullptr); // the grid leaves no source behind
}

void TestVideoGridSound::onAndOff()
{
    grid->placeCameras(channels("d", 3), 0);
    VideoGrid::Tile &tile = grid->tiles[1];
    QVERIFY(tile.decoder);

    grid->toggleAudio(1);
    QVERIFY(tile.audio);
    QVERIFY(tile.decoder->audioOn);
    QCOMPARE(source(), tile.decoder.get());
    QCOMPARE(tile.toast, kOn); // not playing yet: no verdict on its sound

    grid->toggleAudio(1);
    QVERIFY(!tile.audio);
    QVERIFY(!tile.decoder->audioOn);
    QCOMPARE(source(), nullptr);
    QCOMPARE(tile.toast, kOff);
}

void TestVideoGridSound::onlyOneTile()
{
    grid->placeCameras(channels("d", 3), 0);
    grid->toggleAudio(2);
    grid->tiles[2].toast.clear();

    grid->toggleAudio(0);
    QVERIFY(grid->tiles[0].audio && grid->tiles[0].decoder->audioOn);
    QVERIFY(!grid->tiles[2].audio && !grid->tiles[2].decoder->audioOn);
    QCOMPARE(source(), grid->tiles[0].decoder.get());
    // Only the tile switched on says so.
    QVERIFY(grid->tiles[2].toast.isEmpty());
    QCOMPARE(grid->tiles[0].toast, kOn);
}

void TestVideoGridSound::ignoredTiles()
{
    grid->placeCameras(channels("d", 1), 0);
    grid->toggleAudio(-1);
    grid->toggleAudio(4);
    grid->toggleAudio(3); // no camera
    for (const VideoGrid::Tile &tile : grid->tiles) {
        QVERIFY(!tile.audio);
        QVERIFY(tile.toast.isEmpty());
    }
    QCOMPARE(source(), nullptr);
}

void TestVideoGridSound::rights()
{
    DeviceStore::User boss;
    boss.name = QStringLiteral("boss");
    boss.role = QStringLiteral("admin");
    DeviceStore::User op;
    op.name = QStringLiteral("op");
    op.role = QStringLiteral("operator");
    op.allCams = false;
    op.cams = QStringList{QStringLiteral("d/1")};
    store->users = {boss, op};
    store->securityEnabled = true;
    grid->placeCameras(channels("d", 2), 0);

    // Nobody logged in: nothing happens.
    grid->toggleAudio(0);
    QVERIFY(!grid->tiles[0].audio);
    QVERIFY(grid->tiles[0].toast.isEmpty());

    // Without the live right for the camera: nothing happens either.
    store->setViewer(QStringLiteral("op"));
    grid->toggleAudio(1);
    QVERIFY(!grid->tiles[1].audio);
    QVERIFY(grid->tiles[1].toast.isEmpty());
    QCOMPARE(source(), nullptr);

    grid->toggleAudio(0);
    QVERIFY(grid->tiles[0].audio);
    QCOMPARE(source(), grid->tiles[0].decoder.get());

    // The right taken away while it plays: its stream goes, and the sound
    // with it, even though another viewer keeps the same stream open.
    VideoGrid other(store.get());
    other.assignCamera(0, QStringLiteral("d/1"));
    QCOMPARE(other.tiles[0].decoder.get(), grid->tiles[0].decoder.get());
    store->users[1].cams = QStringList{QStringLiteral("d/2")};
    grid->refreshStreams();
    QVERIFY(!grid->tiles[0].decoder);
    QCOMPARE(source(), nullptr);
    QVERIFY(!other.tiles[0].decoder->audioOn);
}

void TestVideoGridSound::muteAndRelease()
{
    grid->placeCameras(channels("d", 2), 0);
    grid->toggleAudio(0);
    StreamDecoder *decoder = grid->tiles[0].decoder.get();
    grid->muteAudio();
    QVERIFY(!grid->tiles[0].audio);
    QVERIFY(!decoder->audioOn);
    QCOMPARE(source(), nullptr);

    // A tile with sound that restarts gives its sound to its new stream...
    grid->toggleAudio(1);
    grid->restartAll();
    QVERIFY(grid->tiles[1].audio);
    QVERIFY(grid->tiles[1].decoder->audioOn);
    QCOMPARE(source(), grid->tiles[1].decoder.get());

    // ... and a tile hidden behind another maximized one gives it up.
    grid->toggleMaximize(0);
    QVERIFY(!grid->tiles[1].decoder);
    QCOMPARE(source(), nullptr);
}

void TestVideoGridSound::otherGridKeepsItsSound_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("suspended") << int(Suspend);
    QTest::newRow("maximized tile restored") << int(RestoreMaximized);
    QTest::newRow("selection moved") << int(MoveSelection);
    QTest::newRow("its stale sound switched off") << int(SoundOff);
    QTest::newRow("its tile closed") << int(CloseTile);
    QTest::newRow("destroyed") << int(Destroy);
}

// Two windows share the one sound output: whatever a grid does with its own
// tiles, it silences the output only when one of them feeds it.
void TestVideoGridSound::otherGridKeepsItsSound()
{
    QFETCH(int, step);
    // The other window's tile had the sound until this grid took it over, so
    // its sound flag is still set.
    auto other = std::make_unique<VideoGrid>(store.get());
    other->resize(800, 600);
    other->setLayoutName(QStringLiteral("2x2"));
    other->placeCameras({QStringLiteral("d/2"), QStringLiteral("d/3")}, 0);
    other->toggleMaximize(0);
    other->toggleAudio(0);
    QCOMPARE(source(), other->tiles[0].decoder.get());
    grid->placeCameras(channels("d", 1), 0);
    grid->toggleAudio(0);
    StreamDecoder *playing = grid->tiles[0].decoder.get();
    QCOMPARE(source(), playing);
    QVERIFY(other->tiles[0].audio);

    switch (step) {
    case Suspend:
        other->setSuspended(true);
        break;
    case RestoreMaximized:
        other->toggleMaximize(0);
        break;
    case MoveSelection:
        other->setSelected(1);
        break;
    case SoundOff:
        other->toggleAudio(0);
        break;
    case CloseTile:
        other->assignCamera(0, QString());
        break;
    case Destroy:
        other.reset();
        break;
    }
    QCOMPARE(source(), playing);
    QVERIFY(grid->tiles[0].audio);
    QVERIFY(playing->audioOn);
}

void TestVideoGridSound::searchPoll()
{
    grid->placeCameras(channels("d", 2), 0);
    StreamDecoder *found = grid->tiles[0].decoder.get();
    StreamDecoder *missing = grid->tiles[1].decoder.get();
    found->httpAudioState = 1;
    missing->httpAudioState = 1;

    grid->toggleAudio(0);
    QCOMPARE(grid->tiles[0].toast, kSearching);
    QCOMPARE(source(), found);
    found->hasAudio = true;
    QTRY_COMPARE_WITH_TIMEOUT(grid->tiles[0].toast, kOn, kVerdictWaitMs);

    grid->toggleAudio(1);
    QCOMPARE(grid->tiles[1].toast, kSearching);
    missing->httpAudioState = 0; // the search ended without sound
    QTRY_COMPARE_WITH_TIMEOUT(grid->tiles[1].toast, kNotFound, kVerdictWaitMs);
}

void TestVideoGridSound::searchPollEndsSilently()
{
    grid->placeCameras(channels("d", 2), 0);
    StreamDecoder *first = grid->tiles[0].decoder.get();
    // Held: the tile lets go of it when another stream comes.
    const auto second = grid->tiles[1].decoder;
    first->httpAudioState = 1;
    second->httpAudioState = 1;

    // Sound switched off meanwhile.
    grid->toggleAudio(0);
    grid->toggleAudio(0);
    QCOMPARE(grid->tiles[0].toast, kOff);
    // Another stream on the tile meanwhile.
    grid->toggleAudio(1);
    grid->assignCamera(1, QStringLiteral("d/4"));
    grid->tiles[1].toast.clear();

    first->hasAudio = true;
    first->httpAudioState = 0;
    second->httpAudioState = 0;
    QTest::qWait(kPollVerdictMs);
    QCOMPARE(grid->tiles[0].toast, kOff);
    QVERIFY(grid->tiles[1].toast.isEmpty());
}

void TestVideoGridSound::streamsWithAndWithoutSound()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    store->devices = {
        customDevice(QStringLiteral("silent"), rtsp.url(QStringLiteral("/h264")), 4),
        customDevice(QStringLiteral("loud"), rtsp.url(QStringLiteral("/h264aac")), 4)};
    grid->placeCameras({QStringLiteral("silent/1"), QStringLiteral("loud/1")}, 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        grid->tiles[0].decoder->state == 1 && grid->tiles[1].decoder->state == 1, kPlayTimeoutMs);
    grid->toggleAudio(0);
    QCOMPARE(grid->tiles[0].toast, kNoSound);
    grid->toggleAudio(1);
    QCOMPARE(grid->tiles[1].toast, kOn);
    QCOMPARE(source(), grid->tiles[1].decoder.get());
    grid.reset();
    StreamManager::instance()->shutdown(kShutdownMs);
}

int main(int argc, char *argv[])
{
    // Nothing is shown, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestVideoGridSound test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridSound.moc"
