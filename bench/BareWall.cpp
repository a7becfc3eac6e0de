#include "BareWall.h"

#include "BenchTools.h"
#include "video/StreamDecoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>

namespace {

constexpr int kPlanes = 3;
constexpr qint64 kNsPerUs = 1000;
constexpr qint64 kUsPerMs = 1000;
constexpr int kVertexCount = 4;

const char kVertex[] = R"(
attribute vec2 aPos;
attribute vec2 aTex;
varying vec2 vTex;
void main()
{
    vTex = aTex;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)";

const char kFragment[] = R"(
varying vec2 vTex;
uniform sampler2D tY;
uniform sampler2D tU;
uniform sampler2D tV;
void main()
{
    float y = 1.164 * (texture2D(tY, vTex).r - 0.0625);
    float u = texture2D(tU, vTex).r - 0.5;
    float v = texture2D(tV, vTex).r - 0.5;
    gl_FragColor = vec4(y + 1.596 * v, y - 0.392 * u - 0.813 * v, y + 2.017 * u, 1.0);
}
)";

} // namespace

BareWall::BareWall(std::vector<std::shared_ptr<StreamDecoder>> sources, int cols, int rows,
                   std::vector<Paint> schedule, qint64 periodUs)
    : sources_(std::move(sources)), cols_(cols), rows_(rows), schedule_(std::move(schedule)),
      periodUs_(std::max<qint64>(1, periodUs)), tiles_(size_t(cols * rows))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    clock_.start();
    tick();
}

BareWall::~BareWall()
{
    makeCurrent();
    for (Tile &tile : tiles_)
        glDeleteTextures(kPlanes, tile.textures);
    doneCurrent();
}

void BareWall::initializeGL()
{
    initializeOpenGLFunctions();
    program_.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex);
    program_.addShaderFromSourceCode(QOpenGLShader::Fragment, kFragment);
    program_.bindAttributeLocation("aPos", 0);
    program_.bindAttributeLocation("aTex", 1);
    program_.link();
    program_.bind();
    program_.setUniformValue("tY", 0);
    program_.setUniformValue("tU", 1);
    program_.setUniformValue("tV", 2);
    program_.release();
    for (Tile &tile : tiles_) {
        glGenTextures(kPlanes, tile.textures);
        for (int p = 0; p < kPlanes; ++p) {
            glBindTexture(GL_TEXTURE_2D, tile.textures[p]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    }
}

void BareWall::tick()
{
    if (schedule_.empty())
        return;
    const qint64 nowUs = clock_.nsecsElapsed() / kNsPerUs;
    bool due = false;
    while (nowUs >= periodStart_ + schedule_[next_].atUs) {
        for (const int t : schedule_[next_].tiles) {
            if (t >= 0 && size_t(t) < tiles_.size())
                tiles_[size_t(t)].due = true;
        }
        due = true;
        if (++next_ == schedule_.size()) {
            next_ = 0;
            periodStart_ += periodUs_;
        }
    }
    if (due)
        update();
    const qint64 waitUs = periodStart_ + schedule_[next_].atUs - nowUs;
    timer_.start(int(std::max<qint64>(0, waitUs / kUsPerMs)));
}

bool BareWall::upload(size_t t)
{
    Tile &tile = tiles_[t];
    quint64 seq = 0;
    const StreamDecoder::FramePtr frame = t < sources_.size() ? sources_[t]->latest(&seq) : nullptr;
    // The newest frame is uploaded even when it was uploaded before: its own
    // decoder's frames need not come in step with the schedule, and the wall
    // took a picture here.
    if (!frame || (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P))
        return false;
    for (int p = 0; p < kPlanes; ++p) {
        // Rows are uploaded whole, padding included; the shader samples the
        // picture's width of them.
        const int width = frame->linesize[p];
        const int height = p ? (frame->height + 1) / 2 : frame->height;
        glBindTexture(GL_TEXTURE_2D, tile.textures[p]);
        if (width == tile.texWidth[p] && height == tile.texHeight[p]) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                            frame->data[p]);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE,
                         GL_UNSIGNED_BYTE, frame->data[p]);
            tile.texWidth[p] = width;
            tile.texHeight[p] = height;
        }
    }
    tile.widthScale = float(frame->width) / float(frame->linesize[0]);
    tile.shown = seq;
    return true;
}

void BareWall::paintGL()
{
    QElapsedTimer timer;
    timer.start();
    const double cpuStart = BenchTools::threadCpuMs();
    glClearColor(0.06f, 0.06f, 0.07f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    qint64 uploaded = 0;
    for (size_t t = 0; t < tiles_.size(); ++t) {
        if (!tiles_[t].due)
            continue;
        tiles_[t].due = false;
        if (upload(t))
            ++uploaded;
    }
    program_.bind();
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    for (size_t t = 0; t < tiles_.size(); ++t) {
        const Tile &tile = tiles_[t];
        if (tile.shown == 0)
            continue;
        const int col = int(t) % cols_;
        const int row = int(t) / cols_;
        const float left = 2.0f * col / cols_ - 1.0f;
        const float right = 2.0f * (col + 1) / cols_ - 1.0f;
        const float top = 1.0f - 2.0f * row / rows_;
        const float bottom = 1.0f - 2.0f * (row + 1) / rows_;
        const GLfloat positions[kVertexCount * 2] = {left, top,    right, top,
                                                     left, bottom, right, bottom};
        const GLfloat s = tile.widthScale;
        const GLfloat texCoords[kVertexCount * 2] = {0, 0, s, 0, 0, 1, s, 1};
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
        for (int p = kPlanes - 1; p >= 0; --p) {
            glActiveTexture(GL_TEXTURE0 + GLenum(p));
            glBindTexture(GL_TEXTURE_2D, tile.textures[p]);
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, kVertexCount);
    }
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    program_.release();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glFinish();
    if (!measuring)
        return;
    paintMs.push_back(timer.nsecsElapsed() / 1e6);
    paintCpuMs.push_back(BenchTools::threadCpuMs() - cpuStart);
    uploads += uploaded;
}
