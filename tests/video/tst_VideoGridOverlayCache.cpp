#include "GridTestSupport.h"
#include "OverlayWall.h"
#include "core/DeviceStore.h"
#include "video/StreamDecoder.h"
#include "video/TileOverlay.h"
#include "video/TileStatus.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

const QSize kWallSize(960, 720);
// Blending the overlay in two steps (into its texture, then over the wall)
// instead of one rounds a channel apart by one; a stale overlay differs by
// far more.
constexpr int kRounding = 2;
// Everything the overlay draws lies brighter or more coloured than this
// above the wall's background.
constexpr int kChanged = 6;
// A recording this old shows "REC 99:59:59" for another 0.6 s.
constexpr qint64 kNearlyHundredHoursMs = 100LL * 3600 * 1000 - 600;
constexpr int kStoppedState = 4; // a decoder's, once it gave up reconnecting

// The wall as it was painted before overlays were kept: the background, then
// every shown tile's overlay painted straight onto the widget.
class DirectWall : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    DirectWall(VideoGrid *grid, DeviceStore *store) : grid(grid), store(store) {}

    QPoint mouse{-1, -1}; // where the grid's mouse is, for the bar's hover

protected:
    void initializeGL() override { initializeOpenGLFunctions(); }
    void paintGL() override
    {
        QPainter painter(this);
        painter.beginNativePainting();
        glClearColor(0.06f, 0.06f, 0.07f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        painter.endNativePainting();
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (int i = 0; i < int(grid->tiles.size()); ++i) {
            if (!grid->cellVisible(i))
                continue;
            const VideoGrid::Tile &tile = grid->tiles[size_t(i)];
            TileOverlay::Facts facts(tile, grid->cellRect(i));
            facts.hasChannel = !tile.camId.isEmpty() && store->channel(tile.camId, &facts.camera);
            facts.locked = facts.hasChannel && !grid->allowed(tile.camId);
            if (facts.hasChannel && !facts.locked && grid->barVisible(i)) {
                facts.barShown = true;
                facts.buttons = grid->barButtons(i);
                facts.hoverButton = grid->barButtonAt(i, mouse);
                if (const DeviceInfo *device = store->device(facts.camera.deviceId))
                    facts.host = device->host;
            }
            facts.maximized = i == grid->maximizedTile();
            facts.selected = i == grid->selected;
            facts.archive = grid->isArchiveMode();
            facts.paused = grid->isPaused();
            facts.showInfo = grid->showInfo;
            TileOverlay(facts).paint(painter);
        }
    }

private:
    VideoGrid *grid;
    DeviceStore *store;
};

// The largest difference of any channel of any pixel, and how many pixels
// differ at all.
struct Difference {
    int largest = 0;
    int pixels = 0;
    QRect where;
};

Difference compare(const QImage &a, const QImage &b, const QRect &area)
{
    Difference d;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                       std::abs(qBlue(p) - qBlue(q))});
            if (most == 0)
                continue;
            d.largest = std::max(d.largest, most);
            ++d.pixels;
            d.where |= QRect(x, y, 1, 1);
        }
    }
    return d;
}

QString describe(const Difference &d)
{
    return QStringLiteral("%1 pixels differ, by up to %2, within (%3, %4) %5x%6")
        .arg(d.pixels)
        .arg(d.largest)
        .arg(d.where.x())
        .arg(d.where.y())
        .arg(d.where.width())
        .arg(d.where.height());
}

} // namespace

// The overlay kept in a texture per tile paints what painting it straight
// onto the wall paints, and is drawn again whenever what it shows changes.
class TestVideoGridOverlayCache : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void sameAsDirect();
    void redrawnOnChange_data();
    void redrawnOnChange();
    void restsWhenNothingChanges_data();
    void restsWhenNothingChanges();

private:
    struct Paints {
        int count = 0;
        // The window system painted too: the count tells nothing of the grid.
        bool windowSystem = false;
    };
    // Runs the grid's poll for about a second on the test's clock and counts
    // the paints that follow.
    Paints paintsOverASecond();
    // Grabs both walls; fails the test when they differ by more than rounding.
    QImage grabBoth(QImage *direct = nullptr);
    void moveMouse(const QPoint &pos);

    QTemporaryDir dir;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<QWidget> window;
    VideoGrid *grid = nullptr;
    std::unique_ptr<DirectWall> wall;
};

void TestVideoGridOverlayCache::initTestCase()
{
    if (!OverlayWall::install())
        QSKIP("no OpenGL context here (run under Xvfb)");
}

void TestVideoGridOverlayCache::cleanupTestCase()
{
    OverlayWall::uninstall();
}

void TestVideoGridOverlayCache::init()
{
    OverlayWall::now = OverlayWall::kEvenPhase;
    store = std::make_unique<DeviceStore>();
    store->devices = {OverlayWall::unreachableDevice(QStringLiteral("cam"), 8)};
    store->devices[0].host = QStringLiteral("127.0.0.1"); // shown in the bar
    store->recordDirSetting = dir.filePath(QStringLiteral("rec"));
    window = std::make_unique<QWidget>();
    grid = new VideoGrid(store.get(), window.get());
    grid->setLayoutName(QStringLiteral("3x3"));
    grid->setGeometry(QRect(QPoint(0, 0), kWallSize));
    window->resize(kWallSize);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    wall = std::make_unique<DirectWall>(grid, store.get());
    wall->resize(kWallSize);
    wall->show();
    QVERIFY(QTest::qWaitForWindowExposed(wall.get()));

    // Tile 8 stays empty.
    QVector<QString> ids;
    for (int n = 1; n <= 8; ++n)
        ids.append(QStringLiteral("cam/%1").arg(n));
    grid->placeCameras(ids, 0);
    for (int i = 0; i < 8; ++i)
        QTRY_VERIFY(OverlayWall::parked(grid->tiles[size_t(i)].decoder.get()));
}

void TestVideoGridOverlayCache::cleanup()
{
    TileStatus::install(TileStatus::Hooks());
    wall.reset();
    window.reset(); // takes the grid with it
    grid = nullptr;
    store.reset();
}

QImage TestVideoGridOverlayCache::grabBoth(QImage *direct)
{
    wall->resize(grid->size());
    const QImage cached = grid->grabFramebuffer();
    const QImage reference = wall->grabFramebuffer();
    if (direct)
        *direct = reference;
    if (cached.size() != reference.size()) {
        QTest::qFail("the walls differ in size", __FILE__, __LINE__);
        return cached;
    }
    const Difference d = compare(cached, reference, cached.rect());
    if (d.largest > kRounding)
        QTest::qFail(qPrintable(describe(d)), __FILE__, __LINE__);
    else if (d.pixels > 0)
        qInfo("cached against direct: %s", qPrintable(describe(d)));
    return cached;
}

void TestVideoGridOverlayCache::moveMouse(const QPoint &pos)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(grid->mapToGlobal(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grid, &move);
    wall->mouse = pos;
}

// A wall with most of what an overlay can show: titles in every state
// colour, a recording badge, the service's dot, a disk badge, the sound
// icon, a toast, the information lines, centre texts, the empty tile's
// hint, the selection and the bar under the mouse.
void TestVideoGridOverlayCache::sameAsDirect()
{
    TileStatus::Hooks hooks;
    hooks.serviceRecords = [](const QString &id) { return id == QLatin1String("cam/4"); };
    hooks.disk = [](const QString &id) {
        return id == QLatin1String("cam/4") ? TileStatus::Disk{2, QStringLiteral("Диск 1")}
                                            : TileStatus::Disk();
    };
    TileStatus::install(hooks);
    grid->showInfo = true;
    grid->setSelected(0);
    grid->tiles[1].decoder->state = 1;
    grid->tiles[2].decoder->state = 2;
    grid->tiles[2].decoder->failures = 1;
    grid->tiles[2].picture.frameWidth = 640; // as if shown: the amber text
    grid->tiles[2].picture.frameHeight = 360;
    grid->tiles[3].audio = true;
    grid->toggleRecording(5);
    QVERIFY(grid->tiles[5].recordDecoder);
    grid->showToast(6, QStringLiteral("Звук включён"));
    moveMouse(grid->cellRect(7).center());
    QVERIFY(grid->barVisible(7));
    grabBoth();
}

void TestVideoGridOverlayCache::redrawnOnChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("rename") << "rename";
    QTest::newRow("state dot") << "state";
    // The tile shows the sub stream; the main one it records stops: only
    // the badge tells it.
    QTest::newRow("recorded stream stops") << "stopped";
    QTest::newRow("recording second") << "second";
    QTest::newRow("recording blink") << "blink";
    // Only the badge's time changes, but the badge grows to the left.
    QTest::newRow("recording hours widen the badge") << "hours";
    // Only the information line's rates change: the line alone is drawn again.
    QTest::newRow("new rate") << "rate";
    QTest::newRow("new rate and recording second") << "rate and second";
    QTest::newRow("toast appears") << "toast";
    QTest::newRow("toast expires") << "expire";
    QTest::newRow("bar under the mouse") << "bar";
    QTest::newRow("button under the mouse") << "button";
    QTest::newRow("selection") << "select";
    QTest::newRow("disk badge") << "disk";
    QTest::newRow("resize") << "resize";
}

// Each change shows on the wall (the grabs before and after differ where
// the tile is) and the kept overlay still matches the direct one.
void TestVideoGridOverlayCache::redrawnOnChange()
{
    QFETCH(QString, change);
    int disk = 0;
    TileStatus::Hooks hooks;
    hooks.disk = [&disk](const QString &id) {
        return id == QLatin1String("cam/1") ? TileStatus::Disk{disk, QString()} : TileStatus::Disk();
    };
    TileStatus::install(hooks);
    if (change.startsWith(QLatin1String("rate"))) {
        grid->showInfo = true;
        grid->tiles[0].decoder->fps = 12;
        grid->tiles[0].decoder->kbps = 999;
    }
    if (change == QLatin1String("second") || change == QLatin1String("blink") ||
        change == QLatin1String("hours") || change == QLatin1String("rate and second")) {
        grid->toggleRecording(0);
        QVERIFY(grid->tiles[0].recordDecoder);
        // On the test's clock; "REC 99:59:59" for the hours.
        grid->tiles[0].recordDecoder->recordStartMs =
            change == QLatin1String("hours") ? OverlayWall::now - kNearlyHundredHoursMs
                                             : OverlayWall::now;
        grid->tiles[0].toast.clear();
    } else if (change == QLatin1String("stopped")) {
        store->devices[0].customSub = QStringLiteral("rtsp://127.0.0.1:9/cam/{ch}/sub");
        grid->setForce(0, VideoGrid::Sub);
        grid->reconnect(0);
        grid->toggleRecording(0);
        VideoGrid::Tile &tile = grid->tiles[0];
        QVERIFY(tile.recordDecoder && tile.decoder && tile.recordDecoder != tile.decoder);
        QTRY_VERIFY(OverlayWall::parked(tile.decoder.get()) &&
                    OverlayWall::parked(tile.recordDecoder.get()));
        tile.toast.clear();
    } else if (change == QLatin1String("expire")) {
        grid->showToast(0, QStringLiteral("Снимок сохранён"));
    } else if (change == QLatin1String("button")) {
        moveMouse(grid->cellRect(0).center());
    }
    const QImage before = grabBoth();
    QRect tile = grid->cellRect(0);

    if (change == QLatin1String("rename")) {
        store->devices[0].name = QStringLiteral("Склад");
    } else if (change == QLatin1String("state")) {
        grid->tiles[0].decoder->state = 1;
    } else if (change == QLatin1String("stopped")) {
        grid->tiles[0].recordDecoder->state = kStoppedState;
    } else if (change == QLatin1String("rate")) {
        grid->tiles[0].decoder->fps = 13;
    } else if (change == QLatin1String("rate and second")) {
        grid->tiles[0].decoder->fps = 13;
        OverlayWall::now += 1200;
    } else if (change == QLatin1String("second")) {
        OverlayWall::now += 1200; // one second and two blink phases on
    } else if (change == QLatin1String("hours")) {
        OverlayWall::now += 2 * OverlayWall::kBlinkPhaseMs; // "REC 100:00:00", same blink phase
    } else if (change == QLatin1String("blink")) {
        OverlayWall::now += OverlayWall::kBlinkPhaseMs;
    } else if (change == QLatin1String("toast")) {
        grid->showToast(0, QStringLiteral("Снимок сохранён"));
    } else if (change == QLatin1String("expire")) {
        OverlayWall::now += 3600 * 1000;
    } else if (change == QLatin1String("bar")) {
        moveMouse(tile.center());
        QVERIFY(grid->barVisible(0));
    } else if (change == QLatin1String("button")) {
        const auto buttons = grid->barButtons(0);
        QVERIFY(!buttons.isEmpty());
        moveMouse(buttons.first().second.center());
    } else if (change == QLatin1String("select")) {
        grid->setSelected(0);
    } else if (change == QLatin1String("disk")) {
        disk = 1;
    } else if (change == QLatin1String("resize")) {
        grid->resize(kWallSize - QSize(90, 60));
        tile = grid->cellRect(0);
    }
    const QImage after = grabBoth();
    if (before.size() == after.size()) {
        const Difference d = compare(before, after, tile);
        QVERIFY2(d.largest >= kChanged, qPrintable(describe(d)));
    }
}

namespace {

// The suite's tests share one display: another test's window that uncovers
// this one (an expose) or takes the keyboard from it or gives it back (the
// palette's active and inactive colours differ) paints the grid as well.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool windowSystem = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
            ++paints;
            break;
        case QEvent::Expose:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            windowSystem = true;
            break;
        default:
            break;
        }
        return false;
    }
};

constexpr int kTickMs = 15;
constexpr int kTicksInASecond = 1000 / kTickMs;
constexpr int kWindowSystemRetries = 3;

} // namespace

TestVideoGridOverlayCache::Paints TestVideoGridOverlayCache::paintsOverASecond()
{
    PaintCounter counter;
    QWindow *const shown = window->windowHandle();
    grid->installEventFilter(&counter);
    shown->installEventFilter(&counter);
    for (int i = 0; i < kTicksInASecond; ++i) {
        OverlayWall::now += kTickMs;
        grid->tick();
        QCoreApplication::processEvents();
    }
    shown->removeEventFilter(&counter);
    grid->removeEventFilter(&counter);
    return {counter.paints, counter.windowSystem};
}

void TestVideoGridOverlayCache::restsWhenNothingChanges_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("paints");
    QTest::newRow("idle wall") << "" << false;
    QTest::newRow("information lines on an idle wall") << "info" << false;
    QTest::newRow("recording second") << "second" << true;
    QTest::newRow("stream state") << "state" << true;
    QTest::newRow("toast expires") << "expire" << true;
    QTest::newRow("disk badge") << "disk" << true;
}

// The half-second statistics tick repaints only when something drawn over
// the tiles changed without a new picture: an idle wall (failed tiles
// waiting, an empty tile) draws nothing at all.
void TestVideoGridOverlayCache::restsWhenNothingChanges()
{
    QFETCH(QString, change);
    QFETCH(bool, paints);
    int disk = 0;
    TileStatus::Hooks hooks;
    hooks.disk = [&disk](const QString &id) {
        return id == QLatin1String("cam/1") ? TileStatus::Disk{disk, QString()} : TileStatus::Disk();
    };
    TileStatus::install(hooks);
    grid->showInfo = change == QLatin1String("info");
    if (change == QLatin1String("second")) {
        grid->toggleRecording(0);
        QVERIFY(grid->tiles[0].recordDecoder);
        grid->tiles[0].recordDecoder->recordStartMs = OverlayWall::now;
    } else if (change == QLatin1String("expire")) {
        grid->showToast(0, QStringLiteral("Снимок сохранён"));
    }
    grabBoth();
    for (VideoGrid::Tile &tile : grid->tiles)
        tile.toast.clear(); // the recording's own toast is not what is watched
    if (change == QLatin1String("expire"))
        grid->showToast(0, QStringLiteral("Снимок сохранён"));
    grabBoth();
    // The repaints asked for so far (by the recording, the toast, init's
    // last poll) are painted before the change: only the poll's are counted.
    QCoreApplication::processEvents();

    if (change == QLatin1String("state"))
        grid->tiles[0].decoder->state = 1;
    else if (change == QLatin1String("disk"))
        disk = 1;
    else if (change == QLatin1String("expire"))
        OverlayWall::now = grid->tiles[0].toastUntil;
    Paints seen = paintsOverASecond();
    if (paints) {
        QVERIFY2(seen.count > 0, "the change never showed");
        return;
    }
    // At rest another second shows the same, so one the window system
    // painted in is measured again.
    for (int again = 0; again < kWindowSystemRetries && seen.windowSystem; ++again)
        seen = paintsOverASecond();
    QCOMPARE(seen.count, 0);
}

int main(int argc, char *argv[])
{
    GridTestSupport::prepareApplication();
    QApplication app(argc, argv);
    TestVideoGridOverlayCache test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridOverlayCache.moc"
