#include "GridTestSupport.h"
#include "core/DeviceStore.h"
#include "core/StreamLog.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using GridTestSupport::near;
using GridTestSupport::nearAround;

namespace {

constexpr int kShutdownMs = 10000;
constexpr int kPictureTimeoutMs = 30000;
constexpr int kClipSeconds = 4;
const QString kClipSize = QStringLiteral("320x240");
constexpr int kColourTolerance = 16;
constexpr int kBarTolerance = 40;
constexpr int kExactTolerance = 2;

const QColor kClear(15, 15, 18); // the wall's background, 0.06/0.06/0.07
const QColor kFrame(0x28, 0x28, 0x2e);
const QColor kSelection(0x3c, 0x8c, 0xff);
const QColor kHint(0x46, 0x4a, 0x52);
const QColor kHintText(0x55, 0x5a, 0x64);

// Solid clips, one per tile of a 2x2 grid.
const QStringList kSolidSources = {"color=c=red", "color=c=lime", "color=c=blue", "color=c=yellow"};
const QVector<QColor> kSolidColours = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                                       QColor(255, 255, 0)};
const QStringList kPatternSources = {"testsrc2",   "smptebars",   "rgbtestsrc",
                                     "yuvtestsrc", "pal75bars",   "mandelbrot",
                                     "testsrc",    "smptehdbars", "color=c=orange"};
// The seven upper bars of the RTSP server's test picture (GStreamer's SMPTE
// pattern, full-intensity colours).
const QVector<QColor> kBars = {QColor(255, 255, 255), QColor(255, 255, 0), QColor(0, 255, 255),
                               QColor(0, 255, 0),     QColor(255, 0, 255), QColor(255, 0, 0),
                               QColor(0, 0, 255)};
constexpr int kBarCount = 7;
constexpr double kBarRowHeight = 0.3; // well inside the upper two thirds

const QRegularExpression kRendererLine(QStringLiteral(
    "ВИДЕОВЫВОД: бэкенд=Desktop GL; RENDERER=[^;]+; VERSION=[^;]+; WGL_NV_DX_interop=нет; "
    "ANGLE EGL=-; zero-copy=нет \\(выключено \\(включить — VISTORA_ZEROCOPY=1\\)\\)$"));

QVector<QString> channels(const QString &deviceId, int count)
{
    QVector<QString> ids;
    for (int n = 1; n <= count; ++n)
        ids.append(deviceId + QLatin1Char('/') + QString::number(n));
    return ids;
}

DeviceInfo clipDevice(const QString &id, const QString &pattern, int channels)
{
    DeviceInfo d;
    d.id = id;
    d.name = id;
    d.vendor = QStringLiteral("custom");
    d.user.clear(); // local files carry no credentials
    d.channels = channels;
    d.customMain = pattern;
    return d;
}

// Every listed tile has taken a picture from its decoder.
bool pictured(const VideoGrid &grid, int count)
{
    for (int i = 0; i < count; ++i) {
        const VideoGrid::Tile &tile = grid.tiles[size_t(i)];
        if (!tile.decoder || tile.picture.frameWidth == 0)
            return false;
    }
    return true;
}

int backgroundShare(const QImage &image, const QRect &r)
{
    int background = 0;
    int all = 0;
    for (int y = r.top() + 4; y < r.bottom() - 4; y += 3) {
        for (int x = r.left() + 4; x < r.right() - 4; x += 3) {
            ++all;
            if (near(image, QPoint(x, y), kClear, kExactTolerance, nullptr))
                ++background;
        }
    }
    return all ? 100 * background / all : 100;
}

QStringList rendererLines()
{
    QFile file(StreamLog::path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.contains(QStringLiteral("ВИДЕОВЫВОД:")))
            found.append(line);
    }
    return found;
}

} // namespace

// The grid on screen under Xvfb: pictures of local clips and of a real RTSP
// peer, the empty tile, the frame and selection, the stream switch on
// maximizing, the loss of the GL context, the renderer's log line, and a
// screenshot for people to look at.
class TestVideoGridRender : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void fourPicturesAndEmptyTile();
    void contextLossForgetsTextures();
    void subStreamThenMainOnMaximize();
    void subStreamKeepsMainAspect();
    void pausedArchiveKeepsPictures();
    void screenshot3x3();

private:
    void showGrid(QWidget *window, const QString &layout, const QSize &size);

    bool gl = false;
    QTemporaryDir media;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<QWidget> window;
    VideoGrid *grid = nullptr;
};

void TestVideoGridRender::initTestCase()
{
    if (!GridTestSupport::glAvailable())
        QSKIP("no OpenGL context here (run under Xvfb)");
    gl = true;
    qunsetenv("VISTORA_ZEROCOPY");
    qputenv("VISTORA_FILE_REALTIME", "1"); // clips play at their pace and keep the last picture
    StreamLog::init(false);
    QVERIFY(media.isValid());
    QString error;
    for (int i = 0; i < kSolidSources.size(); ++i) {
        QVERIFY2(
            GridTestSupport::writeClip(media.filePath(QStringLiteral("solid%1.mp4").arg(i + 1)),
                                       kSolidSources[i], kClipSize, kClipSeconds, &error),
            qPrintable(error));
    }
    // A camera whose main stream is 16:9 and whose sub stream is 4:3.
    QVERIFY2(GridTestSupport::writeClip(media.filePath(QStringLiteral("wide-main.mp4")),
                                        QStringLiteral("color=c=red"), QStringLiteral("640x360"),
                                        kClipSeconds, &error),
             qPrintable(error));
    QVERIFY2(GridTestSupport::writeClip(media.filePath(QStringLiteral("wide-sub.mp4")),
                                        QStringLiteral("color=c=blue"), kClipSize, kClipSeconds,
                                        &error),
             qPrintable(error));
    for (int i = 0; i < kPatternSources.size(); ++i) {
        QVERIFY2(
            GridTestSupport::writeClip(media.filePath(QStringLiteral("pattern%1.mp4").arg(i + 1)),
                                       kPatternSources[i], kClipSize, kClipSeconds, &error),
            qPrintable(error));
    }
}

void TestVideoGridRender::cleanupTestCase()
{
    qunsetenv("VISTORA_FILE_REALTIME");    // As at program exit: released decoders wind down on threads of their
    // own and must be gone before the process tears down FFmpeg's statics.
    StreamManager::instance()->shutdown(kShutdownMs);
}

void TestVideoGridRender::init()
{
    store = std::make_unique<DeviceStore>();
    DeviceInfo wide =
        clipDevice(QStringLiteral("wide"), media.filePath(QStringLiteral("wide-main.mp4")), 1);
    wide.customSub = media.filePath(QStringLiteral("wide-sub.mp4"));
    store->devices = {
        clipDevice(QStringLiteral("solid"), media.filePath(QStringLiteral("solid{ch}.mp4")), 4),
        clipDevice(QStringLiteral("pattern"), media.filePath(QStringLiteral("pattern{ch}.mp4")), 9),
        wide};
    window = std::make_unique<QWidget>();
}

void TestVideoGridRender::cleanup()
{
    window.reset(); // takes the grid with it
    grid = nullptr;
    store.reset();
}

void TestVideoGridRender::showGrid(QWidget *parent, const QString &layout, const QSize &size)
{
    grid = new VideoGrid(store.get(), parent);
    grid->setLayoutName(layout);
    grid->setGeometry(QRect(QPoint(0, 0), size));
    parent->resize(size);
    parent->show();
    QVERIFY(QTest::qWaitForWindowExposed(parent));
}

void TestVideoGridRender::fourPicturesAndEmptyTile()
{
    showGrid(window.get(), QStringLiteral("2x2"), QSize(640, 480));
    grid->placeCameras(channels("solid", 4), 0);
    QTRY_VERIFY_WITH_TIMEOUT(pictured(*grid, 4), kPictureTimeoutMs);

    QImage image = grid->grabFramebuffer();
    QString why;
    for (int i = 0; i < 4; ++i) {
        const QRect cell = grid->cellRect(i);
        for (const QPoint p :
             {cell.center(), cell.topLeft() + QPoint(4, 4), cell.bottomRight() - QPoint(4, 4)})
            QVERIFY2(near(image, p, kSolidColours[i], kColourTolerance, &why), qPrintable(why));
        QVERIFY2(near(image, cell.topLeft(), kFrame, kExactTolerance, &why), qPrintable(why));
    }

    // Tile 3 emptied: background, the hint circle with its plus and text, the frame.
    grid->assignCamera(3, QString());
    grid->setSelected(0);
    image = grid->grabFramebuffer();
    const QRect empty = grid->cellRect(3);
    QVERIFY2(near(image, empty.topLeft() + QPoint(10, 10), kClear, kExactTolerance, &why),
             qPrintable(why));
    QVERIFY2(near(image, empty.topLeft(), kFrame, kExactTolerance, &why), qPrintable(why));
    const int cx = (empty.left() + empty.right()) / 2;
    const int cy = (empty.top() + empty.bottom()) / 2 - 8; // tall tiles lift the hint
    const int radius = 16;
    QVERIFY(nearAround(image, QPoint(cx, cy), 1, kHint, 16));          // the plus
    QVERIFY(nearAround(image, QPoint(cx, cy - radius), 2, kHint, 24)); // top of the circle
    QVERIFY(nearAround(image, QPoint(cx + radius, cy), 2, kHint, 24)); // its right side
    QVERIFY2(near(image, QPoint(cx + 5, cy - 5), kClear, kExactTolerance, &why), qPrintable(why));
    QVERIFY2(near(image, QPoint(cx, cy + radius + 40), kClear, kExactTolerance, &why),
             qPrintable(why));
    bool text = false;
    for (int x = empty.left(); x <= empty.right() && !text; ++x)
        text = nearAround(image, QPoint(x, cy + radius + 4 + 7), 6, kHintText, 24);
    QVERIFY2(text, "no hint text below the circle");

    // The selected tile gets its highlight inside the frame.
    const QRect selected = grid->cellRect(0);
    QVERIFY(nearAround(image, QPoint(selected.left() + 1, selected.center().y()), 1, kSelection,
                       kExactTolerance));
    QVERIFY2(near(image, selected.center(), kSolidColours[0], kColourTolerance, &why),
             qPrintable(why));
}

void TestVideoGridRender::contextLossForgetsTextures()
{
    const int linesBefore = rendererLines().size();
    showGrid(window.get(), QStringLiteral("2x2"), QSize(640, 480));
    grid->placeCameras(channels("solid", 4), 0);
    QTRY_VERIFY_WITH_TIMEOUT(pictured(*grid, 4), kPictureTimeoutMs);
    QCOMPARE(rendererLines().size(), linesBefore + 1);

    // Moving the grid to another window replaces its GL context.
    QWidget second;
    second.resize(640, 480);
    grid->setParent(&second);
    for (const VideoGrid::Tile &tile : grid->tiles) {
        QCOMPARE(tile.picture.textures[0], GLuint(0));
        QCOMPARE(tile.picture.frameWidth, 0);
        QCOMPARE(tile.seq, quint64(0));
    }
    second.show();
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));

    // The new context uploads the newest frames into textures of its own.
    QTRY_VERIFY_WITH_TIMEOUT(pictured(*grid, 4), kPictureTimeoutMs);
    const QImage image = grid->grabFramebuffer();
    QString why;
    for (int i = 0; i < 4; ++i)
        QVERIFY2(near(image, grid->cellRect(i).center(), kSolidColours[i], kColourTolerance, &why),
                 qPrintable(why));
    QCOMPARE(rendererLines().size(), linesBefore + 2);
    for (const QString &line : rendererLines())
        QVERIFY2(kRendererLine.match(line).hasMatch(), qPrintable(line));
    grid->setParent(window.get()); // let the fixture delete it
}

void TestVideoGridRender::subStreamThenMainOnMaximize()
{
    RtspTestServer rtsp;
    QString why;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    DeviceInfo camera;
    camera.id = QStringLiteral("rtsp");
    camera.name = camera.id;
    camera.vendor = QStringLiteral("custom");
    camera.user.clear();
    camera.channels = 4;
    camera.customMain = rtsp.url(QStringLiteral("/h264aac"));
    camera.customSub = rtsp.url(QStringLiteral("/h264"));
    store->devices.append(camera);

    // 300 px high cells are below the 540 px threshold: sub streams.
    showGrid(window.get(), QStringLiteral("2x2"), QSize(800, 600));
    grid->placeCameras(channels("rtsp", 4), 0);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(grid->tiles[size_t(i)].decoder->url, rtsp.url(QStringLiteral("/h264")));
    QTRY_VERIFY_WITH_TIMEOUT(pictured(*grid, 4), kPictureTimeoutMs);

    const auto checkBars = [&](const QImage &image, const QRect &cell) {
        for (int bar = 0; bar < kBarCount; ++bar) {
            const QPoint p(cell.left() + int((bar + 0.5) * cell.width() / kBarCount),
                           cell.top() + int(kBarRowHeight * cell.height()));
            QString text;
            if (!near(image, p, kBars[bar], kBarTolerance, &text))
                return QStringLiteral("bar %1 %2").arg(bar).arg(text);
        }
        return QString();
    };
    QImage image = grid->grabFramebuffer();
    for (int i = 0; i < 4; ++i) {
        const QString failure = checkBars(image, grid->cellRect(i));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Maximized, the tile takes the main stream once it has a picture.
    grid->toggleMaximize(0);
    VideoGrid::Tile &tile = grid->tiles[0];
    QTRY_VERIFY_WITH_TIMEOUT(!tile.pending && tile.decoder &&
                                 tile.decoder->url == rtsp.url(QStringLiteral("/h264aac")),
                             kPictureTimeoutMs);
    QVERIFY(tile.isMain);
    QTRY_VERIFY_WITH_TIMEOUT(tile.seq == tile.decoder->frameSeq && tile.seq > 0, kPictureTimeoutMs);
    image = grid->grabFramebuffer();
    const QString failure = checkBars(image, grid->cellRect(0));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    for (int i = 1; i < 4; ++i)
        QVERIFY(!grid->tiles[size_t(i)].decoder); // hidden behind the maximized tile

    // Back in the grid it returns to the sub stream.
    grid->toggleMaximize(0);
    QTRY_VERIFY_WITH_TIMEOUT(
        !tile.pending && tile.decoder->url == rtsp.url(QStringLiteral("/h264")), kPictureTimeoutMs);
}

void TestVideoGridRender::subStreamKeepsMainAspect()
{
    // 600 px high: the main stream (red, 16:9), shown with its shape.
    showGrid(window.get(), QStringLiteral("1x1"), QSize(800, 600));
    grid->stretch = false;
    grid->assignCamera(0, QStringLiteral("wide/1"));
    VideoGrid::Tile &tile = grid->tiles[0];
    QVERIFY(tile.isMain);
    QTRY_VERIFY_WITH_TIMEOUT(pictured(*grid, 1), kPictureTimeoutMs);
    QImage image = grid->grabFramebuffer();
    QString why;
    // 798 x 598 inside the frame; a 16:9 picture is 449 high, centred.
    const int top = 1 + (598 - 449) / 2;
    QVERIFY2(near(image, QPoint(400, top + 5), QColor(255, 0, 0), kColourTolerance, &why),
             qPrintable(why));
    QVERIFY2(near(image, QPoint(400, top - 5), kClear, kExactTolerance, &why), qPrintable(why));

    // 400 px high: the sub stream (blue, 4:3) takes over, still drawn 16:9,
    // 707 wide in 798 x 398, where 4:3 would be only 531 wide.
    window->resize(800, 400);
    grid->resize(800, 400);
    QTRY_VERIFY_WITH_TIMEOUT(!tile.isMain && !tile.pending && tile.picture.frameWidth == 320,
                             kPictureTimeoutMs);
    image = grid->grabFramebuffer();
    const int left = 1 + (798 - 707) / 2;
    QVERIFY2(near(image, QPoint(left + 5, 200), QColor(0, 0, 255), kColourTolerance, &why),
             qPrintable(why));
    QVERIFY2(near(image, QPoint(left - 5, 200), kClear, kExactTolerance, &why), qPrintable(why));

    // Stretched, it fills the cell less its one-pixel margin.
    grid->stretch = true;
    image = grid->grabFramebuffer();
    QVERIFY2(near(image, QPoint(3, 200), QColor(0, 0, 255), kColourTolerance, &why),
             qPrintable(why));
}

void TestVideoGridRender::pausedArchiveKeepsPictures()
{
    showGrid(window.get(), QStringLiteral("2x2"), QSize(640, 480));
    grid->setArchiveMode([](const CameraInfo &camera) { return camera.mainUrl; });
    grid->placeCameras(channels("solid", 2), 0);
    QTRY_VERIFY_WITH_TIMEOUT(pictured(*grid, 2), kPictureTimeoutMs);
    grid->setPaused(true);
    QVERIFY(!grid->tiles[0].decoder);
    const QImage image = grid->grabFramebuffer();
    QString why;
    // Beside the pause mark, which sits in the centre.
    for (int i = 0; i < 2; ++i)
        QVERIFY2(near(image, grid->cellRect(i).center() + QPoint(0, 60), kSolidColours[i],
                      kColourTolerance, &why),
                 qPrintable(why));
}

void TestVideoGridRender::screenshot3x3()
{
    showGrid(window.get(), QStringLiteral("3x3"), QSize(960, 720));
    grid->placeCameras(channels("pattern", 9), 0);
    QTRY_VERIFY_WITH_TIMEOUT(pictured(*grid, 9), kPictureTimeoutMs);
    const QImage image = grid->grabFramebuffer();
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("grid_3x3.png"));
    QVERIFY(image.save(path));
    qInfo("screenshot of the 3x3 grid: %s", qPrintable(path));
    for (int i = 0; i < 9; ++i) {
        const int share = backgroundShare(image, grid->cellRect(i));
        QVERIFY2(share < 20,
                 qPrintable(QStringLiteral("tile %1 is %2 % background").arg(i).arg(share)));
    }
}

int main(int argc, char *argv[])
{
    GridTestSupport::prepareApplication();
    QApplication app(argc, argv);
    TestVideoGridRender test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_VideoGridRender.moc"
