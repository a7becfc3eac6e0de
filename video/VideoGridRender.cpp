// The video grid's OpenGL side: context set-up and loss, frames into textures, one paint.

#include "core/StreamLog.h"
#include "video/D3DInterop.h"
#include "video/StreamDecoder.h"
#include "video/TileOverlayCache.h"
#include "video/VideoGrid.h"

#include <QOpenGLContext>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Background of the wall, also what an empty tile shows.
constexpr float kClearRed = 0.06f;
constexpr float kClearGreen = 0.06f;
constexpr float kClearBlue = 0.07f;
constexpr int kDefaultUnpackAlignment = 4;

// EGL of an OpenGL ES context, reached through the context's own resolver so
// that no EGL library is linked in.
using EglDisplay = void *;
using EglGetCurrentDisplay = EglDisplay (*)();
using EglQueryString = const char *(*)(EglDisplay, int);
constexpr int kEglExtensions = 0x3055;

QString eglText(QOpenGLContext *context)
{
    if (!context->isOpenGLES())
        return QStringLiteral("-");
    const auto currentDisplay =
        reinterpret_cast<EglGetCurrentDisplay>(context->getProcAddress("eglGetCurrentDisplay"));
    const auto queryString =
        reinterpret_cast<EglQueryString>(context->getProcAddress("eglQueryString"));
    if (!currentDisplay || !queryString)
        return QStringLiteral("-");
    const char *extensions = queryString(currentDisplay(), kEglExtensions);
    const QString text = extensions ? QString::fromLatin1(extensions) : QString();
    if (text.contains(QLatin1String("d3d_texture")))
        return QStringLiteral("d3d_texture есть");
    if (!text.isEmpty())
        return QStringLiteral("d3d_texture нет");
    return QStringLiteral("-");
}

} // namespace

void VideoGrid::initializeGL()
{
    initializeOpenGLFunctions();
    renderer.init(this);
    releaseGpu();
    interop = std::make_unique<D3DInterop>();
    interop->init(context(), nullptr);
    disconnect(contextConnection);
    contextConnection = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                                &VideoGrid::contextAboutToBeDestroyed);
    StreamLog::write(rendererLine());
}

QString VideoGrid::rendererLine() const
{
    QOpenGLContext *ctx = context();
    const auto glText = [ctx](GLenum name) {
        const GLubyte *text = ctx->functions()->glGetString(name);
        return text ? QString::fromLatin1(reinterpret_cast<const char *>(text))
                    : QStringLiteral("?");
    };
    const QString zeroCopy = interop->ready() && !interop->failed()
                                 ? QStringLiteral("да")
                                 : QStringLiteral("нет (%1)").arg(interop->error());
    return QStringLiteral("ВИДЕОВЫВОД: бэкенд=%1; RENDERER=%2; VERSION=%3; "
                          "WGL_NV_DX_interop=%4; ANGLE EGL=%5; zero-copy=%6")
        .arg(ctx->isOpenGLES() ? QStringLiteral("ANGLE/GLES") : QStringLiteral("Desktop GL"),
             glText(GL_RENDERER), glText(GL_VERSION),
             D3DInterop::contextHasInterop(ctx) ? QStringLiteral("есть") : QStringLiteral("нет"),
             eglText(ctx), zeroCopy);
}

void VideoGrid::contextAboutToBeDestroyed()
{
    // Texture names die with the context: forget them now, so that the next
    // context uploads into names of its own and nothing stays behind in a
    // shared context group.
    makeCurrent();
    for (Tile &tile : tiles) {
        renderer.deleteTextures(tile.picture);
        tile.seq = 0;
    }
    overlays->clear();
    releaseGpu();
    renderer.shutdown();
    doneCurrent();
}

void VideoGrid::releaseGpu()
{
    if (!interop)
        return;
    for (Tile &tile : tiles) {
        if (tile.decoder) {
            tile.decoder->gpuWidth = 0;
            tile.decoder->gpuHeight = 0;
        }
    }
    interop->shutdown();
    interop.reset();
}

void VideoGrid::resizeGL(int, int)
{
    refreshTimer.start();
}

void VideoGrid::paintGL()
{
    const QVector<int> shown = visibleTiles();
    // Overlays that changed are drawn into the atlas first; nothing else
    // paints on the widget with a painter, so none is opened on it.
    refreshOverlays(shown);
    // Changes left for later (timed marks, new rates) come with the next paints.
    repaintDue = repaintDue || overlays->waiting();

    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, int(width() * ratio), int(height() * ratio));
    glClearColor(kClearRed, kClearGreen, kClearBlue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1); // planes are uploaded with their own row padding

    for (int i : shown)
        refreshPicture(tiles[i]);
    renderer.begin();
    for (int i : shown)
        drawTile(tiles[i], cellRect(i));
    // The overlays over all pictures: the parts of their slots that hold
    // anything.
    renderer.drawBlended(overlays->texture(), overlays->vertices(), overlays->verticesVersion());
    renderer.end();

    glPixelStorei(GL_UNPACK_ALIGNMENT, kDefaultUnpackAlignment);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void VideoGrid::refreshPicture(Tile &tile)
{
    if (!tile.decoder)
        return; // keeps showing what it has
    quint64 seq = 0;
    const StreamDecoder::FramePtr frame = tile.decoder->latest(&seq);
    if (!frame || seq == tile.seq)
        return;
    if (frame->hw_frames_ctx) {
        const StreamDecoder::FramePtr copy = StreamDecoder::toCpu(frame.get());
        if (copy)
            renderer.upload(tile.picture, copy.get());
    } else {
        renderer.upload(tile.picture, frame.get());
    }
    tile.seq = seq; // also after a failed copy: the same frame is not tried again
}

void VideoGrid::drawTile(Tile &tile, const QRect &cell)
{
    if (!tile.decoder && !paused)
        return;
    const TileRenderer::Picture &picture = tile.picture;
    if (picture.frameWidth == 0 || picture.textures[0] == 0 || picture.texFormat < 0)
        return;
    double aspect = picture.aspect;
    if (tile.isMain && aspect > 0) {
        aspectByCamera.insert(tile.camId, aspect);
    } else {
        // A sub stream keeps the shape last seen on the camera's main stream.
        const auto known = aspectByCamera.constFind(tile.camId);
        if (known != aspectByCamera.constEnd())
            aspect = known.value();
    }
    renderer.draw(picture, TileRenderer::pictureRect(cell, aspect, stretch), size());
}
