#include "BareWall.h"

namespace {

constexpr int kTickMs = 15;
constexpr int kPlanes = 3;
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

BareWall::BareWall(std::vector<QByteArray> frames, int width, int height, int cols, int rows,
                   double rate)
    : frames_(std::move(frames)), width_(width), height_(height), cols_(cols), rows_(rows),
      rate_(rate), tiles_(size_t(cols * rows))
{
    timer_.setInterval(kTickMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    clock_.start();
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
            const int w = p ? width_ / 2 : width_;
            const int h = p ? height_ / 2 : height_;
            glBindTexture(GL_TEXTURE_2D, tile.textures[p]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                         nullptr);
        }
    }
}

void BareWall::tick()
{
    // Tile t's pictures come at rate, its first one t/count of a period late.
    const double seconds = clock_.nsecsElapsed() / 1e9;
    bool due = false;
    const double count = double(tiles_.size());
    for (size_t t = 0; t < tiles_.size(); ++t) {
        const int wanted = int(seconds * rate_ - t / count);
        if (wanted != tiles_[t].wanted) {
            tiles_[t].wanted = wanted;
            due = true;
        }
    }
    if (due)
        update();
}

void BareWall::paintGL()
{
    QElapsedTimer timer;
    timer.start();
    glClearColor(0.06f, 0.06f, 0.07f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const int planeSize[kPlanes] = {width_ * height_, width_ * height_ / 4, width_ * height_ / 4};
    qint64 uploaded = 0;
    for (size_t t = 0; t < tiles_.size(); ++t) {
        Tile &tile = tiles_[t];
        if (tile.wanted == tile.shown || frames_.empty())
            continue;
        const QByteArray &frame = frames_[size_t(std::max(tile.wanted, 0)) % frames_.size()];
        const char *data = frame.constData();
        for (int p = 0; p < kPlanes; ++p) {
            glBindTexture(GL_TEXTURE_2D, tile.textures[p]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p ? width_ / 2 : width_,
                            p ? height_ / 2 : height_, GL_LUMINANCE, GL_UNSIGNED_BYTE, data);
            data += planeSize[p];
        }
        tile.shown = tile.wanted;
        ++uploaded;
    }
    program_.bind();
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    const GLfloat texCoords[kVertexCount * 2] = {0, 0, 1, 0, 0, 1, 1, 1};
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, texCoords);
    for (size_t t = 0; t < tiles_.size(); ++t) {
        const int col = int(t) % cols_;
        const int row = int(t) / cols_;
        const float left = 2.0f * col / cols_ - 1.0f;
        const float right = 2.0f * (col + 1) / cols_ - 1.0f;
        const float top = 1.0f - 2.0f * row / rows_;
        const float bottom = 1.0f - 2.0f * (row + 1) / rows_;
        const GLfloat positions[kVertexCount * 2] = {left, top, right, top, left, bottom, right, bottom};
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, positions);
        for (int p = kPlanes - 1; p >= 0; --p) {
            glActiveTexture(GL_TEXTURE0 + GLenum(p));
            glBindTexture(GL_TEXTURE_2D, tiles_[t].textures[p]);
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
    uploads += uploaded;
}
