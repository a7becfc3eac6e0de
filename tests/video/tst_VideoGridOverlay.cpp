#include "GridTestSupport.h"

#include "core/DeviceStore.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kShutdownMs = 10000;
constexpr int kTolerance = 30;
const QString kUnreachable = QStringLiteral("rtsp://127.0.0.1:9/");
const QColor kLock(0x55, 0x5a, 0x64);
const QColor kRecDotLit(0xf0, 0x3c, 0x32);
const QColor kRecDotDim(0x78, 0x1e, 0x19);
const QColor kRecText(0xff, 0x78, 0x6e);
// A time whose blink phase (600 ms) is even; one phase later it is odd.
constexpr qint64 kEvenPhase = 1700000000400;
constexpr qint64 kOddPhase = kEvenPhase + 600;

qint64 g_now = kEvenPhase;
qint64 fakeNow()
{
    return g_now;
}

DeviceInfo device(const QString &id)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.vendor = QStringLiteral("custom");
    d.user.clear();
    d.channels = 1;
    d.customMain = kUnreachable + id;
    return d;
}

// Some pixel of area is within tolerance of colour in every channel.
bool contains(const QImage &image, const QRect &area, const QColor &colour)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= kTolerance &&
                std::abs(c.green() - colour.green()) <= kTolerance &&
                std::abs(c.blue() - colour.blue()) <= kTolerance)
                return true;
        }
    return false;
}

} // namespace

// Sampled pixels of the overlay: the lock of a hidden channel and the
// blinking recording badge.
class TestVideoGridOverlay : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void lockedTile();
    void recordingBadge();

private:
    VideoGrid *show(QWidget &window, DeviceStore &store);
};

void TestVideoGridOverlay::initTestCase()
{
    if (!GridTestSupport::glAvailable())
        QSKIP("no OpenGL context here (run under Xvfb)");
    VideoGrid::setClockForTest(&fakeNow);
}

void TestVideoGridOverlay::cleanupTestCase()
{
    VideoGrid::setClockForTest(nullptr);
    StreamManager::instance()->shutdown(kShutdownMs);
}

VideoGrid *TestVideoGridOverlay::show(QWidget &window, DeviceStore &store)
{
    auto *grid = new VideoGrid(&store, &window);
    grid->setLayoutName(QStringLiteral("1x1"));
    grid->setGeometry(0, 0, 400, 300);
    window.resize(400, 300);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return nullptr;
    return grid;
}

void TestVideoGridOverlay::lockedTile()
{
    DeviceStore store;
    store.devices = {device(QStringLiteral("cam"))};
    store.securityEnabled = true;
    store.users = {DeviceStore::User{}}; // users on, nobody logged in
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->assignCamera(0, QStringLiteral("cam/1"));
    const QImage image = grid->grabFramebuffer();
    const QRect r = grid->cellRect(0);
    const QPoint centre((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
    // Icon raised by 8 px and the text below it.
    QVERIFY(contains(image, QRect(centre - QPoint(11, 19), QSize(22, 22)), kLock));
    QVERIFY(contains(image, QRect(r.left(), centre.y() + 7, r.width(), 20), kLock));
    // Neither status text nor title.
    QVERIFY(!contains(image, QRect(r.left() + 4, r.top() + 4, 100, 20), QColor(0xeb, 0xeb, 0xeb)));
    QVERIFY(!grid->tiles[0].decoder);
}

void TestVideoGridOverlay::recordingBadge()
{
    QTemporaryDir dir;
    DeviceStore store;
    store.devices = {device(QStringLiteral("cam"))};
    store.recordDirSetting = dir.filePath(QStringLiteral("rec"));
    QWidget window;
    VideoGrid *grid = show(window, store);
    QVERIFY(grid);
    grid->assignCamera(0, QStringLiteral("cam/1"));
    g_now = kEvenPhase;
    grid->toggleRecording(0);
    QVERIFY(grid->tiles[0].recordDecoder);
    grid->tiles[0].toast.clear();
    const QRect r = grid->cellRect(0);
    // The badge sits top right, ending 5 px from the edge; the frame (x2 - 2) is left out.
    const QRect badge(QPoint(r.right() - 160, r.top() + 4), QPoint(r.right() - 8, r.top() + 26));

    QImage image = grid->grabFramebuffer();
    QVERIFY(contains(image, badge, kRecDotLit));
    QVERIFY(contains(image, badge, kRecText));

    g_now = kOddPhase;
    image = grid->grabFramebuffer();
    QVERIFY(contains(image, badge, kRecDotDim));
    QVERIFY(!contains(image, badge, kRecDotLit));

    // Stopped: the badge is gone.
    grid->toggleRecording(0);
    image = grid->grabFramebuffer();
    QVERIFY(!contains(image, badge, kRecText));
    QVERIFY(!contains(image, badge, kRecDotDim));
}

int main(int argc, char *argv[])
{
    GridTestSupport::prepareApplication();
    QApplication app(argc, argv);
    TestVideoGridOverlay test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridOverlay.moc"
