#include "GridTestSupport.h"
#include "fakes/MediaFixture.h"
#include "video/StreamDecoder.h"
#include "video/TileRenderer.h"

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QTemporaryDir>
#include <QtTest>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>
#include <memory>

namespace {

constexpr int kTargetWidth = 200;
constexpr int kTargetHeight = 100;
constexpr int kTolerance = 3;
// Row padding is filled with white, so a picture that shows its padding
// turns white at its right edge.
constexpr int kPadY = 235;
constexpr int kPadChroma = 128;
constexpr int kDecodeTimeoutMs = 15000;
// Far below the 16 steps a range mix-up shifts black and white by, above
// what JPEG does to a flat area.
constexpr int kRangeTolerance = 6;

struct FrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameFree>;

// A frame of one colour whose lines are longer than its width.
Frame makeFrame(AVPixelFormat format, int width, int height, int y, int u, int v,
                AVColorRange range = AVCOL_RANGE_MPEG, AVColorSpace space = AVCOL_SPC_UNSPECIFIED)
{
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->color_range = range;
    frame->colorspace = space;
    if (av_frame_get_buffer(frame.get(), 64) < 0)
        return nullptr;
    const int chromaHeight = (height + 1) / 2;
    const int chromaWidth = (width + 1) / 2;
    std::memset(frame->data[0], kPadY, size_t(frame->linesize[0]) * height);
    for (int row = 0; row < height; ++row)
        std::memset(frame->data[0] + row * frame->linesize[0], y, size_t(width));
    if (format == AV_PIX_FMT_NV12) {
        for (int row = 0; row < chromaHeight; ++row) {
            uint8_t *line = frame->data[1] + row * frame->linesize[1];
            for (int x = 0; x < frame->linesize[1] / 2; ++x) {
                const bool inside = x < chromaWidth;
                line[2 * x] = uint8_t(inside ? u : kPadChroma);
                line[2 * x + 1] = uint8_t(inside ? v : kPadChroma);
            }
        }
    } else {
        const int values[3] = {0, u, v};
        for (int plane = 1; plane <= 2; ++plane) {
            std::memset(frame->data[plane], kPadChroma,
                        size_t(frame->linesize[plane]) * chromaHeight);
            for (int row = 0; row < chromaHeight; ++row)
                std::memset(frame->data[plane] + row * frame->linesize[plane], values[plane],
                            size_t(chromaWidth));
        }
    }
    return frame;
}

} // namespace

Q_DECLARE_METATYPE(AVPixelFormat)
Q_DECLARE_METATYPE(AVColorRange)
Q_DECLARE_METATYPE(AVColorSpace)

class TestTileRenderer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // No GL needed.
    void pictureFit_data();
    void pictureFit();
    void colourFacts_data();
    void colourFacts();
    void displayAspect();

    // Drawn into a framebuffer.
    void colours_data();
    void colours();
    void texturesReusedWhileSizeHolds();
    void planeWithoutDataStopsUpload();
    void convertedFramesKeepTheirRange_data();
    void convertedFramesKeepTheirRange();

private:
    QImage render(const TileRenderer::Picture &picture);

    bool gl = false;
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    TileRenderer renderer;
};

void TestTileRenderer::initTestCase()
{
    surface.create();
    gl = context.create() && context.makeCurrent(&surface);
    if (!gl)
        return;
    fbo = std::make_unique<QOpenGLFramebufferObject>(kTargetWidth, kTargetHeight);
    renderer.init(context.functions());
}

void TestTileRenderer::cleanupTestCase()
{
    if (!gl)
        return;
    context.makeCurrent(&surface);
    renderer.shutdown();
    fbo.reset();
    context.doneCurrent();
}

void TestTileRenderer::pictureFit_data()
{
    QTest::addColumn<QRect>("cell");
    QTest::addColumn<double>("aspect");
    QTest::addColumn<bool>("stretch");
    QTest::addColumn<QRectF>("expected");

    const QRect cell(100, 50, 202, 102);
    QTest::newRow("exact aspect fills less the margin")
        << cell << 2.0 << false << QRectF(101, 51, 200, 100);
    QTest::newRow("wider: centred vertically") << cell << 4.0 << false << QRectF(101, 76, 200, 50);
    QTest::newRow("taller: centred horizontally")
        << cell << 1.0 << false << QRectF(151, 51, 100, 100);
    QTest::newRow("stretched") << cell << 4.0 << true << QRectF(101, 51, 200, 100);
}

void TestTileRenderer::pictureFit()
{
    QFETCH(QRect, cell);
    QFETCH(double, aspect);
    QFETCH(bool, stretch);
    QFETCH(QRectF, expected);
    QCOMPARE(TileRenderer::pictureRect(cell, aspect, stretch), expected);
}

void TestTileRenderer::colourFacts_data()
{
    QTest::addColumn<AVPixelFormat>("format");
    QTest::addColumn<AVColorRange>("range");
    QTest::addColumn<AVColorSpace>("space");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<bool>("bt709");

    QTest::newRow("yuvj420p says limited")
        << AV_PIX_FMT_YUVJ420P << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED << 576 << true << false;
    QTest::newRow("jpeg range flag")
        << AV_PIX_FMT_YUV420P << AVCOL_RANGE_JPEG << AVCOL_SPC_UNSPECIFIED << 576 << true << false;
    QTest::newRow("720 lines unspecified")
        << AV_PIX_FMT_YUV420P << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED << 720 << false << true;
    QTest::newRow("576 lines unspecified")
        << AV_PIX_FMT_YUV420P << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED << 576 << false << false;
    QTest::newRow("bt709 tagged SD")
        << AV_PIX_FMT_NV12 << AVCOL_RANGE_UNSPECIFIED << AVCOL_SPC_BT709 << 576 << false << true;
    QTest::newRow("bt601 tagged HD")
        << AV_PIX_FMT_NV12 << AVCOL_RANGE_MPEG << AVCOL_SPC_SMPTE170M << 1080 << false << false;
}

void TestTileRenderer::colourFacts()
{
    QFETCH(AVPixelFormat, format);
    QFETCH(AVColorRange, range);
    QFETCH(AVColorSpace, space);
    QFETCH(int, height);
    QFETCH(bool, fullRange);
    QFETCH(bool, bt709);
    AVFrame frame = {};
    frame.format = format;
    frame.color_range = range;
    frame.colorspace = space;
    frame.width = 1280;
    frame.height = height;
    QCOMPARE(TileRenderer::isFullRange(&frame), fullRange);
    QCOMPARE(TileRenderer::isBt709(&frame), bt709);
}

void TestTileRenderer::displayAspect()
{
    AVFrame frame = {};
    frame.width = 704;
    frame.height = 576;
    frame.sample_aspect_ratio = AVRational{16, 11};
    QVERIFY(qAbs(TileRenderer::displayAspect(&frame) - 704.0 * 16 / 11 / 576) < 1e-9);
    frame.sample_aspect_ratio = AVRational{0, 1}; // unknown: square pixels
    QVERIFY(qAbs(TileRenderer::displayAspect(&frame) - 704.0 / 576) < 1e-9);
    frame.height = 0;
    QCOMPARE(TileRenderer::displayAspect(&frame), 16.0 / 9.0);
}

QImage TestTileRenderer::render(const TileRenderer::Picture &picture)
{
    QOpenGLFunctions *f = context.functions();
    fbo->bind();
    f->glViewport(0, 0, kTargetWidth, kTargetHeight);
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    renderer.draw(picture, QRectF(0, 0, kTargetWidth, kTargetHeight),
                  QSize(kTargetWidth, kTargetHeight));
    const QImage image = fbo->toImage();
    fbo->release();
    return image;
}

void TestTileRenderer::colours_data()
{
    QTest::addColumn<AVPixelFormat>("format");
    QTest::addColumn<AVColorRange>("range");
    QTest::addColumn<AVColorSpace>("space");
    QTest::addColumn<int>("height");
    QTest::addColumn<QVector<int>>("yuv");
    QTest::addColumn<QColor>("rgb");

    // Y 81, U 90, V 240 is pure red in limited-range BT.601 and comes out
    // differently under the other two matrices.
    const QVector<int> red = {81, 90, 240};
    // Y 41, U 240, V 110 is pure blue in BT.601: mixing up U and V would show red.
    const QVector<int> blue = {41, 240, 110};
    QTest::newRow("yuv420p, BT.601") << AV_PIX_FMT_YUV420P << AVCOL_RANGE_MPEG
                                     << AVCOL_SPC_UNSPECIFIED << 50 << red << QColor(255, 0, 0);
    QTest::newRow("yuv420p, BT.709 tag") << AV_PIX_FMT_YUV420P << AVCOL_RANGE_MPEG
                                         << AVCOL_SPC_BT709 << 50 << red << QColor(255, 24, 0);
    QTest::newRow("yuv420p, 720 lines")
        << AV_PIX_FMT_YUV420P << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED << 720 << red
        << QColor(255, 24, 0);
    QTest::newRow("yuvj420p, full range")
        << AV_PIX_FMT_YUVJ420P << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED << 50 << red
        << QColor(239, 14, 15);
    QTest::newRow("nv12, BT.601") << AV_PIX_FMT_NV12 << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED
                                  << 50 << red << QColor(255, 0, 0);
    QTest::newRow("nv12, full range flag") << AV_PIX_FMT_NV12 << AVCOL_RANGE_JPEG << AVCOL_SPC_BT709
                                           << 50 << red << QColor(239, 14, 15);
    QTest::newRow("yuv420p blue, odd height")
        << AV_PIX_FMT_YUV420P << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED << 33 << blue
        << QColor(1, 0, 255);
    QTest::newRow("nv12 blue, odd height")
        << AV_PIX_FMT_NV12 << AVCOL_RANGE_MPEG << AVCOL_SPC_UNSPECIFIED << 33 << blue
        << QColor(1, 0, 255);
}

void TestTileRenderer::colours()
{
    if (!gl)
        QSKIP("no OpenGL context here");
    QFETCH(AVPixelFormat, format);
    QFETCH(AVColorRange, range);
    QFETCH(AVColorSpace, space);
    QFETCH(int, height);
    QFETCH(QVector<int>, yuv);
    QFETCH(QColor, rgb);

    const int width = 100; // lines are padded to 128 bytes
    Frame frame = makeFrame(format, width, height, yuv[0], yuv[1], yuv[2], range, space);
    QVERIFY(frame);
    QVERIFY(frame->linesize[0] > width);
    TileRenderer::Picture picture;
    renderer.upload(picture, frame.get());
    QCOMPARE(picture.frameWidth, width);
    QCOMPARE(picture.frameHeight, height);
    QCOMPARE(picture.widthScale, float(width) / frame->linesize[0]);

    const QImage image = render(picture);
    // Near the right edge, but clear of the last chroma column, which the
    // linear filter blends with the row padding.
    for (const QPoint p : {QPoint(5, 5), QPoint(100, 50), QPoint(kTargetWidth - 10, 50),
                           QPoint(kTargetWidth - 10, kTargetHeight - 2)}) {
        QString why;
        QVERIFY2(GridTestSupport::near(image, p, rgb, kTolerance, &why), qPrintable(why));
    }
    renderer.deleteTextures(picture);
}

void TestTileRenderer::texturesReusedWhileSizeHolds()
{
    if (!gl)
        QSKIP("no OpenGL context here");
    QOpenGLFunctions *f = context.functions();
    TileRenderer::Picture picture;
    Frame red = makeFrame(AV_PIX_FMT_YUV420P, 100, 50, 81, 90, 240);
    renderer.upload(picture, red.get());
    const GLuint name = picture.textures[0];
    QVERIFY(name != 0);
    QCOMPARE(picture.texWidth[0], red->linesize[0]);
    QCOMPARE(picture.texHeight[1], 25);

    // Same size: contents replaced in the same textures.
    Frame blue = makeFrame(AV_PIX_FMT_YUV420P, 100, 50, 41, 240, 110);
    renderer.upload(picture, blue.get());
    QCOMPARE(picture.textures[0], name);
    QString why;
    QVERIFY2(
        GridTestSupport::near(render(picture), QPoint(50, 50), QColor(1, 0, 255), kTolerance, &why),
        qPrintable(why));

    // Another size: the same names, storage of the new size.
    Frame small = makeFrame(AV_PIX_FMT_YUV420P, 30, 21, 81, 90, 240);
    renderer.upload(picture, small.get());
    QCOMPARE(picture.textures[0], name);
    QCOMPARE(picture.texWidth[0], small->linesize[0]);
    QCOMPARE(picture.texHeight[0], 21);
    QCOMPARE(picture.texHeight[2], 11);
    QVERIFY2(
        GridTestSupport::near(render(picture), QPoint(50, 50), QColor(255, 0, 0), kTolerance, &why),
        qPrintable(why));

    // Another format: textures made anew, NV12 plane 1 holds U and V pairs.
    Frame nv12 = makeFrame(AV_PIX_FMT_NV12, 100, 50, 41, 240, 110);
    renderer.upload(picture, nv12.get());
    QCOMPARE(picture.texFormat, int(AV_PIX_FMT_NV12));
    QCOMPARE(picture.texWidth[1], nv12->linesize[1] / 2);
    QVERIFY2(
        GridTestSupport::near(render(picture), QPoint(50, 50), QColor(1, 0, 255), kTolerance, &why),
        qPrintable(why));

    const GLuint last = picture.textures[0];
    renderer.deleteTextures(picture);
    QVERIFY(!f->glIsTexture(last));
    QCOMPARE(picture.textures[0], GLuint(0));
    QCOMPARE(picture.texFormat, -1);
    QCOMPARE(picture.frameWidth, 0);
    QVERIFY(render(picture).pixelColor(50, 50) == QColor(0, 0, 0)); // nothing drawn
}

void TestTileRenderer::planeWithoutDataStopsUpload()
{
    if (!gl)
        QSKIP("no OpenGL context here");
    TileRenderer::Picture picture;
    Frame first = makeFrame(AV_PIX_FMT_YUV420P, 100, 50, 81, 90, 240);
    renderer.upload(picture, first.get());
    Frame broken = makeFrame(AV_PIX_FMT_YUV420P, 64, 40, 41, 240, 110);
    broken->data[2] = nullptr;
    renderer.upload(picture, broken.get());
    QCOMPARE(picture.frameWidth, 100); // the facts of the last whole picture stay
    QCOMPARE(picture.frameHeight, 50);
    renderer.deleteTextures(picture);
}

void TestTileRenderer::convertedFramesKeepTheirRange_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("pixelFormat");
    // MJPEG cameras: 4:2:2 in the full range, converted to 4:2:0 for the
    // shaders. A camera's limited-range 4:2:2 is converted as well.
    QTest::newRow("MJPEG yuvj422p") << "mjpeg"
                                    << "yuvj422p";
    QTest::newRow("H.264 yuv422p") << "libx264"
                                   << "yuv422p";
}

void TestTileRenderer::convertedFramesKeepTheirRange()
{
    if (!gl)
        QSKIP("no OpenGL context here");
    QFETCH(QString, codec);
    QFETCH(QString, pixelFormat);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("halves.mkv"));
    MediaFixture::Clip halves; // black on the left, white on the right
    halves.source = QStringLiteral("color=c=black");
    halves.filter = QStringLiteral("drawbox=x=iw/2:y=0:w=iw/2:h=ih:color=white:t=fill");
    halves.codec = codec;
    halves.pixelFormat = pixelFormat;
    halves.seconds = 2;
    QString error;
    QVERIFY2(MediaFixture::writeClip(path, QStringLiteral("matroska"), halves, &error),
             qPrintable(error));

    StreamDecoder::Options options;
    options.url = path;
    options.playback = true;
    StreamDecoder decoder(options);
    decoder.viewers = 1;
    QTRY_VERIFY_WITH_TIMEOUT(decoder.latest(), kDecodeTimeoutMs);
    const StreamDecoder::FramePtr frame = decoder.latest();
    QCOMPARE(frame->format, int(AV_PIX_FMT_YUV420P)); // converted for the shaders

    context.makeCurrent(&surface);
    TileRenderer::Picture picture;
    renderer.upload(picture, frame.get());
    const QImage image = render(picture);
    QString why;
    QVERIFY2(GridTestSupport::near(image, QPoint(kTargetWidth / 4, kTargetHeight / 2),
                                   QColor(0, 0, 0), kRangeTolerance, &why),
             qPrintable(why));
    QVERIFY2(GridTestSupport::near(image, QPoint(3 * kTargetWidth / 4, kTargetHeight / 2),
                                   QColor(255, 255, 255), kRangeTolerance, &why),
             qPrintable(why));
    renderer.deleteTextures(picture);
}

int main(int argc, char *argv[])
{
    GridTestSupport::prepareApplication();
    QApplication app(argc, argv);
    TestTileRenderer test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TileRenderer.moc"
