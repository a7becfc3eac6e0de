#include "common/PlantedLinks.h"
#include "core/DeviceStore.h"
#include "core/DragPayload.h"
#include "protocols/PtzClient.h"
#include "video/SafeFileName.h"
#include "video/SnapshotWriter.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/TileOverlay.h"
#include "video/VideoGrid.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/frame.h>
}

#include <memory>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kShutdownMs = 10000;
// Nothing listens on the discard port: recordings of it never get a file.
const QString kUnreachable = QStringLiteral("rtsp://127.0.0.1:9/");
const QString kNotMade = QStringLiteral("Запись не создана: ");
const QString kSaved = QStringLiteral("Запись сохранена: ");

DeviceInfo device(const QString &id, int channels)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.vendor = QStringLiteral("custom");
    d.user.clear();
    d.channels = channels;
    d.customMain = kUnreachable + id + QStringLiteral("/main{ch}");
    d.customSub = kUnreachable + id + QStringLiteral("/sub{ch}");
    return d;
}

QStringList entries(const QMenu &menu)
{
    QStringList texts;
    for (QAction *action : menu.actions())
        if (!action->isSeparator())
            texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" [off]"));
    return texts;
}

bool anyStartsWith(const QList<QList<QVariant>> &spy, const QString &prefix)
{
    for (const auto &args : spy)
        if (args.at(0).toString().startsWith(prefix))
            return true;
    return false;
}

// Straight to the widget: the application does not route drops to a widget
// that was never shown.
void deliver(QObject *widget, QEvent *event)
{
    widget->event(event);
}

} // namespace

// Tile menu, folders, file names, snapshots' picture and recording bookkeeping,
// the bar's layout and drops, without GL (the grid is never shown).
class TestVideoGridCommands : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void safeNames_data();
    void safeNames();
    void insideFolder();
    void snapshotPicture();
    void snapshotBesideALink();
    void snapshotCutShortLeavesNothing();
    void menuEntries_data();
    void menuEntries();
    void ptzEntryFollowsTheCache_data();
    void ptzEntryFollowsTheCache();
    void blockedFolderFallsBack();
    void dotDotChannelStaysInside();
    void recordingWithoutStreamIsNotMade();
    void oneRecordingPerStream();
    void barLayout();
    void layoutForgetsHover();
    void drops();
    void keys();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<VideoGrid> grid;
};

void TestVideoGridCommands::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

void TestVideoGridCommands::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

void TestVideoGridCommands::init()
{
    dir = std::make_unique<QTemporaryDir>();
    store = std::make_unique<DeviceStore>();
    store->devices = {device(QStringLiteral("d"), 16)};
    store->recordDirSetting = dir->filePath(QStringLiteral("rec"));
    store->snapshotDirSetting = dir->filePath(QStringLiteral("snap"));
    grid = std::make_unique<VideoGrid>(store.get());
    grid->resize(800, 1200); // 4x4: 200 x 300 px cells
}

void TestVideoGridCommands::cleanup()
{
    grid.reset();
    store.reset();
    dir.reset();
}

void TestVideoGridCommands::safeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("colon and slash") << "Вход: 1/2" << "Вход_ 1_2";
    QTest::newRow("any script") << "Камера 東" << "Камера 東";
    QTest::newRow("blanks") << "   " << "camera";
    QTest::newRow("empty") << "" << "camera";
    QTest::newRow("dot dot") << ".." << "camera";
    QTest::newRow("dot") << "." << "camera";
    QTest::newRow("leading and trailing dots") << " ..cam. " << "cam";
    QTest::newRow("control") << QStringLiteral("a\tb\nc") << "a_b_c";
    QTest::newRow("all forbidden") << "\\/:*?\"<>|" << "_________";
    QTest::newRow("long") << QString(300, QLatin1Char('x')) << QString(100, QLatin1Char('x'));
}

void TestVideoGridCommands::safeNames()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(SafeFileName::make(name), expected);
}

void TestVideoGridCommands::insideFolder()
{
    QVERIFY(SafeFileName::inside(QStringLiteral("/a/b"), QStringLiteral("/a/b/c")));
    QVERIFY(!SafeFileName::inside(QStringLiteral("/a/b"), QStringLiteral("/a/b/..")));
    QVERIFY(!SafeFileName::inside(QStringLiteral("/a/b"), QStringLiteral("/a/b/../c")));
    QVERIFY(!SafeFileName::inside(QStringLiteral("/a/b"), QStringLiteral("/a/bc")));
    QVERIFY(!SafeFileName::inside(QStringLiteral("/a/b"), QStringLiteral("/a/b")));
}

// A link another user put at the snapshot's name in a shared folder: the
// picture goes to the next free name, the file behind the link keeps its
// bytes.
void TestVideoGridCommands::snapshotBesideALink()
{
    const QString shared = dir->filePath(QStringLiteral("shared"));
    PlantedLinks traps(shared, dir->filePath(QStringLiteral("own")));
    QVERIFY(traps.make());
    QVERIFY(traps.plant(QStringLiteral("cam_shot.jpg")));
    QImage image(64, 36, QImage::Format_RGB888);
    image.fill(Qt::white);
    QString path;
    QCOMPARE(SnapshotWriter::save(image, 90, shared, QStringLiteral("cam_shot"), &path),
             QString());
    QCOMPARE(path, QDir(shared).filePath(QStringLiteral("cam_shot (2).jpg")));
    QCOMPARE(QImage(path).size(), image.size());
    QVERIFY2(traps.damage().isEmpty(), qPrintable(traps.damage()));
}

// A snapshot whose writing is cut short (here the process is killed by the
// file-size limit mid-write, as a crash would end it): no part of a picture
// is left at any name.
void TestVideoGridCommands::snapshotCutShortLeavesNothing()
{
    constexpr rlim_t kLimitBytes = 4096;
    constexpr int kWaitMs = 20000;
    const QString folder = dir->filePath(QStringLiteral("cut"));
    QVERIFY(QDir().mkpath(folder));
    // Noise compresses badly: far more than the limit.
    QImage image(640, 360, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x + y) % 256));
    QBuffer probe; // the JPEG writer loaded before the child needs it
    probe.open(QIODevice::WriteOnly);
    QVERIFY(image.save(&probe, "JPG", 95));
    QVERIFY(probe.size() > qint64(kLimitBytes) * 4);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_DFL);
        const rlimit limit{kLimitBytes, kLimitBytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        QString path;
        SnapshotWriter::save(image, 95, folder, QStringLiteral("shot"), &path);
        ::_exit(0);
    }
    int status = 0;
    bool ended = false;
    QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = ::waitpid(child, &status, WNOHANG) == child),
                             kWaitMs);
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ,
             qPrintable(QString::number(status)));
    const QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                    QDir::Hidden | QDir::System);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
}

void TestVideoGridCommands::snapshotPicture()
{
    // A 704x576 sub stream of a 16:9 camera.
    AVFrame *frame = av_frame_alloc();
    frame->width = 704;
    frame->height = 576;
    frame->format = AV_PIX_FMT_YUV420P;
    QCOMPARE(av_frame_get_buffer(frame, 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? frame->height : frame->height / 2;
        memset(frame->data[plane], plane == 0 ? 200 : 128, size_t(frame->linesize[plane]) * rows);
    }
    const QImage rgb = SnapshotWriter::toRgb(frame);
    av_frame_free(&frame);
    QCOMPARE(rgb.size(), QSize(704, 576));
    QVERIFY(qGray(rgb.pixel(10, 10)) > 150); // light grey, not black

    const QImage wide = SnapshotWriter::fixAspect(rgb, 16.0 / 9.0);
    QCOMPARE(wide.size(), QSize(1024, 576));
    const QString path = dir->filePath(QStringLiteral("s.jpg"));
    QVERIFY(wide.save(path, "JPG", 95));
    QCOMPARE(QImage(path).size(), QSize(1024, 576));

    // Already at its aspect, or within rounding: kept.
    const QImage full(1920, 1080, QImage::Format_RGB888);
    QCOMPARE(SnapshotWriter::fixAspect(full, 16.0 / 9.0).size(), QSize(1920, 1080));
    QCOMPARE(SnapshotWriter::fixAspect(full, 1922.0 / 1080.0).size(), QSize(1920, 1080));
    QCOMPARE(SnapshotWriter::fixAspect(full, 0).size(), QSize(1920, 1080));
}

void TestVideoGridCommands::menuEntries_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<bool>("archive");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QStringList>("expected");
    const QStringList toggles = {QStringLiteral("Растягивать изображение на плитку"),
                                 QStringLiteral("Показывать сведения о потоке")};
    const QString closeAll = QStringLiteral("Закрыть все видео");
    QTest::newRow("empty tile") << QString() << false << true << false
                                << (QStringList{closeAll} + toggles);
    QTest::newRow("hidden channel") << "d/1" << false << true << true
                                    << (QStringList{QStringLiteral("Закрыть видео"), closeAll} +
                                        toggles);
    const QStringList liveAdmin = {
        QStringLiteral("Закрыть видео"), closeAll, QStringLiteral("Включить звук"),
        QStringLiteral("Начать запись"), QStringLiteral("Снимок [off]"),
        QStringLiteral("Архив"), QStringLiteral("PTZ-управление…"),
        QStringLiteral("Тип потока"), QStringLiteral("Развернуть"),
        QStringLiteral("Полный экран"), QStringLiteral("Переподключить"),
        QStringLiteral("Свойства устройства…"),
        QStringLiteral("Переименовать канал (на этом ПК)…")};
    QTest::newRow("live, admin") << "d/1" << false << true << false << (liveAdmin + toggles);
    QStringList notAdmin = liveAdmin;
    notAdmin.removeLast();
    QTest::newRow("live, not admin") << "d/1" << false << false << false << (notAdmin + toggles);
    QStringList archive = liveAdmin;
    archive.removeAll(QStringLiteral("Архив"));
    archive.removeAll(QStringLiteral("PTZ-управление…"));
    archive.removeAll(QStringLiteral("Тип потока"));
    // Off until the grid has an export to hand it to (below).
    archive.replaceInStrings(QStringLiteral("Начать запись"),
                             QStringLiteral("Экспорт фрагмента… [off]"));
    QTest::newRow("archive") << "d/1" << true << true << false << (archive + toggles);
}

void TestVideoGridCommands::menuEntries()
{
    QFETCH(QString, camera);
    QFETCH(bool, archive);
    QFETCH(bool, admin);
    QFETCH(bool, hidden);
    QFETCH(QStringList, expected);
    if (hidden) {
        // Users are on and nobody is logged in: no channel may be seen.
        store->securityEnabled = true;
        store->users = {DeviceStore::User{}};
        store->viewer.clear();
    }
    if (archive)
        grid->setArchiveMode([](const CameraInfo &) { return QString(); });
    grid->admin = admin;
    grid->assignCamera(3, camera);
    QMenu menu;
    grid->tileMenu(&menu, 3);
    QCOMPARE(entries(menu), expected);

    if (archive && !hidden && !camera.isEmpty()) {
        QSignalSpy exports(grid.get(), &VideoGrid::exportRequested);
        auto exportEntry = [](const QMenu &m) -> QAction * {
            for (QAction *action : m.actions())
                if (action->text() == QStringLiteral("Экспорт фрагмента…"))
                    return action;
            return nullptr;
        };
        // Without an export to hand it to, the entry is off and asks nothing,
        // from the menu or the tile bar.
        QVERIFY(!exportEntry(menu)->isEnabled());
        grid->toggleRecording(3);
        QCOMPARE(exports.count(), 0);
        grid->exportEnabled = true;
        QMenu withExport;
        grid->tileMenu(&withExport, 3);
        QVERIFY(exportEntry(withExport)->isEnabled());
        exportEntry(withExport)->trigger();
        QCOMPARE(exports.count(), 1);
        QCOMPARE(exports.at(0).at(0).toString(), camera);
        QCOMPARE(grid->recordingCount(), 0);
    }
}

namespace {

// Ends a probe by hand, as a PTZ client's would.
class ProbedClient : public PtzClient {
public:
    using PtzClient::PtzClient;
    void finish(bool ok) { done(ok, QString()); }
};

} // namespace

void TestVideoGridCommands::ptzEntryFollowsTheCache_data()
{
    QTest::addColumn<int>("known");
    QTest::addColumn<QString>("entry");
    QTest::newRow("never probed") << -1 << "PTZ-управление…";
    QTest::newRow("no PTZ") << 0 << "PTZ-управление (камера не поддерживает) [off]";
    QTest::newRow("PTZ") << 1 << "PTZ-управление…";
}

void TestVideoGridCommands::ptzEntryFollowsTheCache()
{
    QFETCH(int, known);
    QFETCH(QString, entry);
    DeviceInfo d = device(QStringLiteral("ptz") + QString::number(known + 1), 1);
    store->addDevice(d);
    const QString camera = d.id + QStringLiteral("/1");
    if (known >= 0)
        ProbedClient(d, 1).finish(known == 1);
    QCOMPARE(PtzClient::known(camera), known);
    grid->assignCamera(2, camera);
    QMenu menu;
    grid->tileMenu(&menu, 2);
    QVERIFY2(entries(menu).contains(entry), qPrintable(entries(menu).join(QLatin1Char('|'))));

    QSignalSpy requested(grid.get(), &VideoGrid::ptzRequested);
    for (QAction *action : menu.actions())
        if (action->text().startsWith(QStringLiteral("PTZ-управление")) && action->isEnabled())
            action->trigger();
    QCOMPARE(requested.count(), known == 0 ? 0 : 1);
}

void TestVideoGridCommands::blockedFolderFallsBack()
{
    // A folder under a regular file cannot be made, even by root.
    QFile plain(dir->filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString blocked = plain.fileName() + QStringLiteral("/snap");
    QSignalSpy spy(grid.get(), &VideoGrid::folderBlocked);
    const QString used = grid->outputDir(blocked, QStringLiteral("Снимки"), QStringLiteral("cam"));
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
        QStringLiteral("/Снимки/cam");
    QCOMPARE(used, expected);
    QVERIFY(QFileInfo(used).isDir());
    QVERIFY(!QFile::exists(used + QStringLiteral("/.vistora_write_test")));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), QDir::toNativeSeparators(blocked));
    QCOMPARE(spy.at(0).at(1).toString(), QDir::toNativeSeparators(expected));

    // A usable folder: no warning.
    QCOMPARE(grid->outputDir(dir->path(), QStringLiteral("Снимки"), QStringLiteral("cam")),
             dir->path() + QStringLiteral("/cam"));
    QCOMPARE(spy.count(), 1);
}

void TestVideoGridCommands::dotDotChannelStaysInside()
{
    store->setChannelAlias(QStringLiteral("d"), 1, QStringLiteral(".."));
    grid->assignCamera(0, QStringLiteral("d/1"));
    grid->toggleRecording(0);
    QVERIFY(grid->tiles[0].recordDecoder);
    const QString path = grid->tiles[0].recordPath;
    QVERIFY2(SafeFileName::inside(store->recordDirSetting, path), qPrintable(path));
    QVERIFY(QFileInfo(path).absolutePath().startsWith(store->recordDirSetting + QLatin1Char('/')));
    QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("camera_")));
    grid->stopAllRecordings();
}

void TestVideoGridCommands::recordingWithoutStreamIsNotMade()
{
    QSignalSpy messages(grid.get(), &VideoGrid::message);
    grid->assignCamera(0, QStringLiteral("d/2"));
    grid->toggleRecording(0);
    QCOMPARE(grid->recordingCount(), 1);
    // Nothing is written while the stream does not connect, and nothing on
    // screen says otherwise: the toast, the message and the badge wait, the
    // badge without a running time.
    const VideoGrid::Tile &tile = grid->tiles[0];
    QCOMPARE(tile.toast, QStringLiteral("Ручная запись: ожидание потока"));
    QCOMPARE(messages.count(), 1);
    QVERIFY2(
        messages.at(0).at(0).toString().startsWith(QStringLiteral("Ручная запись ожидает поток: ")),
        qPrintable(messages.at(0).at(0).toString()));
    QTRY_VERIFY_WITH_TIMEOUT(tile.recordDecoder->failures > 0, 20000);
    QVERIFY2(!QFileInfo::exists(store->recordDirSetting), qPrintable(store->recordDirSetting));
    const qint64 later = QDateTime::currentMSecsSinceEpoch() + 19000;
    QCOMPARE(TileOverlay::recordBadgeText(tile, later), QStringLiteral("ожидание потока"));
    grid->tick();
    QCOMPARE(tile.toast, QStringLiteral("Ручная запись: ожидание потока"));
    QVERIFY(!anyStartsWith(messages, QStringLiteral("Запись: ")));
    messages.clear();
    grid->stopAllRecordings();
    QCOMPARE(grid->recordingCount(), 0);
    QVERIFY(!grid->tiles[0].recordDecoder);
    QCOMPARE(grid->tiles[0].recordingSince, 0);
    QCOMPARE(messages.count(), 1);
    QVERIFY2(messages.at(0).at(0).toString().startsWith(kNotMade),
             qPrintable(messages.at(0).at(0).toString()));
    QVERIFY(messages.at(0).at(0).toString().size() > kNotMade.size()); // with its reason
    QVERIFY(!anyStartsWith(messages, kSaved));
    // The folder comes with the first frame: none was made for a recording
    // that never had one, nor the recording folder above it.
    QVERIFY2(!QFileInfo::exists(store->recordDirSetting), qPrintable(store->recordDirSetting));
}

void TestVideoGridCommands::oneRecordingPerStream()
{
    VideoGrid other(store.get());
    grid->assignCamera(0, QStringLiteral("d/3"));
    other.assignCamera(5, QStringLiteral("d/3"));
    grid->toggleRecording(0);
    other.toggleRecording(5);
    QCOMPARE(other.tiles[5].toast, QStringLiteral("Этот канал уже записывается"));
    QCOMPARE(other.recordingCount(), 0);
    QCOMPARE(grid->recordingCount(), 1);
    QVERIFY(grid->tiles[0].recordDecoder->recording.load());
    grid->stopAllRecordings();
}

void TestVideoGridCommands::barLayout()
{
    grid->setLayoutName(QStringLiteral("1x1"));
    grid->assignCamera(0, QStringLiteral("d/1"));
    grid->resize(120, 70);
    const QRect r = grid->cellRect(0);
    // The bar only shows on the tile under the mouse.
    QVERIFY(grid->barButtons(0).isEmpty());
    QMouseEvent move(QEvent::MouseMove, QPointF(r.center()), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &move);
    auto buttons = grid->barButtons(0);
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons[0].first, VideoGrid::Close);
    QCOMPARE(buttons[0].second, QRect(r.right() - 27, r.top() + 2, 24, 24));
    QCOMPARE(buttons[1].first, VideoGrid::Maximize);
    QCOMPARE(buttons[1].second.left(), r.right() - 52);
    QCOMPARE(grid->barButtonAt(0, QPoint(r.right() - 20, r.top() + 10)), VideoGrid::Close);
    QCOMPARE(grid->barButtonAt(0, QPoint(r.left() + 5, r.top() + 10)), VideoGrid::NoBtn);

    grid->resize(213, 200);
    QCOMPARE(grid->barButtons(0).size(), 6);
    grid->resize(212, 200);
    QCOMPARE(grid->barButtons(0).size(), 5);
    grid->resize(120, 69);
    QVERIFY(!grid->barVisible(0));

    grid->setArchiveMode([](const CameraInfo &) { return QString(); });
    grid->resize(188, 200);
    buttons = grid->barButtons(0);
    QCOMPARE(buttons.size(), 5);
    for (const auto &button : buttons)
        QVERIFY(button.first != VideoGrid::Stream);

    // Releasing the close button on the same tile empties it.
    grid->resize(400, 300);
    const QRect big = grid->cellRect(0);
    const QPoint close(big.right() - 15, big.top() + 14);
    QMouseEvent hover(QEvent::MouseMove, QPointF(close), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &hover);
    QTest::mouseDClick(grid.get(), Qt::LeftButton, Qt::NoModifier, close);
    QCOMPARE(grid->maximizedTile(), -1); // a double click on a button does not maximize
    QTest::mousePress(grid.get(), Qt::LeftButton, Qt::NoModifier, close);
    QCOMPARE(grid->tiles[0].camId, QStringLiteral("d/1")); // not on press
    QTest::mouseRelease(grid.get(), Qt::LeftButton, Qt::NoModifier, close);
    QCOMPARE(grid->tiles[0].camId, QString()); // the button acted on release
}

void TestVideoGridCommands::layoutForgetsHover()
{
    grid->setLayoutName(QStringLiteral("2x2"));
    grid->placeCameras({QStringLiteral("d/1"), QStringLiteral("d/2"), QStringLiteral("d/3"),
                        QStringLiteral("d/4")},
                       0);
    QMouseEvent move(QEvent::MouseMove, QPointF(grid->cellRect(3).center()), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &move);
    QVERIFY(grid->barVisible(3));

    // Tile 3 keeps its camera but lies elsewhere now: until the mouse moves,
    // no tile counts as under it.
    grid->setLayoutName(QStringLiteral("3x3"));
    QCOMPARE(grid->tiles[3].camId, QStringLiteral("d/4"));
    QVERIFY(!grid->barVisible(3));
    QVERIFY(grid->barButtons(3).isEmpty());
}

void TestVideoGridCommands::drops()
{
    QSignalSpy changed(grid.get(), &VideoGrid::cellsChanged);
    grid->assignCamera(3, QStringLiteral("d/1"));
    grid->toggleRecording(3);
    QVERIFY(grid->tiles[3].recordDecoder);
    changed.clear();

    // A tile dropped from elsewhere (a synthetic event has no source grid) is refused.
    QMimeData cell;
    cell.setData(QStringLiteral("application/x-vistora-cell"), "3");
    const QPoint onSeven = grid->cellRect(7).center();
    QDropEvent foreign(QPointF(onSeven), Qt::MoveAction, &cell, Qt::LeftButton, Qt::NoModifier);
    deliver(grid.get(), &foreign);
    QVERIFY(!foreign.isAccepted());
    QCOMPARE(grid->tiles[3].camId, QStringLiteral("d/1"));
    QCOMPARE(grid->tiles[7].camId, QString());
    QCOMPARE(changed.count(), 0);

    // Within the grid: camera, stream and recording move together.
    grid->setSelected(3);
    grid->moveTile(3, 3);
    QCOMPARE(changed.count(), 0);
    grid->moveTile(3, 7);
    QCOMPARE(grid->tiles[7].camId, QStringLiteral("d/1"));
    QVERIFY(grid->tiles[7].recordDecoder);
    QVERIFY(grid->tiles[7].decoder);
    QCOMPARE(grid->tiles[3].camId, QString());
    QVERIFY(!grid->tiles[3].recordDecoder);
    QCOMPARE(grid->selected, 7);
    QCOMPARE(changed.count(), 1);

    // Tree items are placed from the target tile on.
    QMimeData tree;
    tree.setData(QString::fromLatin1(DragPayload::kMimeType), "ch:d/5\nch:d/6\nch:d/5\n");
    const QPoint onNine = grid->cellRect(9).center();
    QDropEvent place(QPointF(onNine), Qt::CopyAction | Qt::MoveAction, &tree, Qt::LeftButton,
                     Qt::NoModifier);
    deliver(grid.get(), &place);
    QVERIFY(place.isAccepted());
    QCOMPARE(place.dropAction(), Qt::CopyAction);
    QCOMPARE(grid->tiles[9].camId, QStringLiteral("d/5"));
    QCOMPARE(grid->tiles[10].camId, QStringLiteral("d/6"));
    QCOMPARE(grid->tiles[11].camId, QString());
    QCOMPARE(grid->selected, 9);
    grid->stopAllRecordings();
}

void TestVideoGridCommands::keys()
{
    grid->assignCamera(2, QStringLiteral("d/1"));
    grid->setSelected(2);
    QTest::keyClick(grid.get(), Qt::Key_Return);
    QCOMPARE(grid->maximizedTile(), 2);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &escape);
    QCOMPARE(grid->maximizedTile(), -1);
    QVERIFY(escape.isAccepted());
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &again);
    QVERIFY(!again.isAccepted()); // reaches the window
    QTest::keyClick(grid.get(), Qt::Key_Delete);
    QCOMPARE(grid->tiles[2].camId, QString());
    grid->setSelected(-1);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(grid.get(), &del);
    QVERIFY(!del.isAccepted());
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestVideoGridCommands test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridCommands.moc"
