#include "video/TileRenderer.h"

#include <QMatrix3x3>
#include <QOpenGLShaderProgram>
#include <QVector3D>

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr int kPlanes = 3;
constexpr int kMatrixCells = 9;
constexpr int kNv12Planes = 2;
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kTexCoordAttribute = 1;
constexpr int kVertexCount = 4;
constexpr int kCoordsPerVertex = 2;
constexpr int kFloatsPerVertex = 2 * kCoordsPerVertex; // position, texture coordinate
constexpr GLsizeiptr kMinBufferBytes = 4096;
// One pixel of the cell stays free on every side of the picture.
constexpr double kCellMargin = 1.0;

constexpr float kLimitedLumaOffset = 16.0f / 255.0f;
constexpr float kChromaOffset = 0.5f;

// Rows R, G, B as multiples of (Y - offset, U - 0.5, V - 0.5).
constexpr float kFullRangeRows[kMatrixCells] = {1.0f, 0.0f,    1.402f,  //
                                                1.0f, -0.344f, -0.714f, //
                                                1.0f, 1.772f,  0.0f};
constexpr float kBt709Rows[kMatrixCells] = {1.164f, 0.0f,    1.793f,  //
                                            1.164f, -0.213f, -0.533f, //
                                            1.164f, 2.112f,  0.0f};
constexpr float kBt601Rows[kMatrixCells] = {1.164f, 0.0f,    1.596f,  //
                                            1.164f, -0.392f, -0.813f, //
                                            1.164f, 2.017f,  0.0f};

constexpr int kBt709MinHeight = 720; // HD pictures without a colour space are BT.709

const char kVertexShader[] = R"(
attribute vec2 aPos;
attribute vec2 aTex;
varying vec2 vTex;
void main()
{
    vTex = aTex;
    gl_Position = vec4(aPos, 0.0, 1.0);
}
)";

// One source for desktop OpenGL and OpenGL ES.
const char kFragmentPrelude[] = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 vTex;
uniform mat3 uM;
uniform vec3 uOff;
)";

const char kNv12Fragment[] = R"(
uniform sampler2D tY;
uniform sampler2D tUV;
void main()
{
    vec4 uv = texture2D(tUV, vTex);
    vec3 yuv = vec3(texture2D(tY, vTex).r, uv.r, uv.a);
    gl_FragColor = vec4(clamp(uM * (yuv - uOff), 0.0, 1.0), 1.0);
}
)";

const char kYuvFragment[] = R"(
uniform sampler2D tY;
uniform sampler2D tU;
uniform sampler2D tV;
void main()
{
    vec3 yuv = vec3(texture2D(tY, vTex).r, texture2D(tU, vTex).r, texture2D(tV, vTex).r);
    gl_FragColor = vec4(clamp(uM * (yuv - uOff), 0.0, 1.0), 1.0);
}
)";

const char kImageFragment[] = R"(
uniform sampler2D tImage;
void main()
{
    gl_FragColor = texture2D(tImage, vTex);
}
)";

const char *const kNv12Samplers[] = {"tY", "tUV", nullptr};
const char *const kYuvSamplers[] = {"tY", "tU", "tV", nullptr};
const char *const kImageSamplers[] = {"tImage", nullptr};

} // namespace

TileRenderer::TileRenderer() = default;
TileRenderer::~TileRenderer() = default;

void TileRenderer::init(QOpenGLFunctions *functions)
{
    build(nv12Program_, kNv12Fragment, kNv12Samplers);
    build(yuvProgram_, kYuvFragment, kYuvSamplers);
    build(imageProgram_, kImageFragment, kImageSamplers);
    gl_ = functions;
}

void TileRenderer::build(Program &program, const char *fragmentBody,
                         const char *const *samplers)
{
    program = Program();
    program.program = std::make_unique<QOpenGLShaderProgram>();
    QOpenGLShaderProgram &p = *program.program;
    p.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader);
    p.addShaderFromSourceCode(QOpenGLShader::Fragment, QByteArray(kFragmentPrelude) + fragmentBody);
    p.bindAttributeLocation("aPos", kPositionAttribute);
    p.bindAttributeLocation("aTex", kTexCoordAttribute);
    if (!p.link()) {
        qWarning("Shader link failed: %s", qPrintable(p.log()));
        return;
    }
    program.matrix = p.uniformLocation("uM");
    program.offset = p.uniformLocation("uOff");
    // Each sampler reads its own texture unit for good.
    if (!p.bind())
        return;
    for (int unit = 0; samplers[unit]; ++unit)
        p.setUniformValue(samplers[unit], unit);
    p.release();
}

void TileRenderer::shutdown()
{
    deleteBuffers();
    nv12Program_ = Program();
    yuvProgram_ = Program();
    imageProgram_ = Program();
    bound_ = nullptr;
    batch_ = false;
    blending_ = false;
    pictures_.clear();
    pictureVertices_.clear();
    gl_ = nullptr;
}

void TileRenderer::deleteBuffers()
{
    for (VertexBuffer *buffer : {&pictureBuffer_, &blendedBuffer_}) {
        if (gl_ && buffer->name)
            gl_->glDeleteBuffers(1, &buffer->name);
        *buffer = VertexBuffer();
    }
    pictureVerticesShown_.clear();
    blendedVersion_ = 0;
}

void TileRenderer::begin()
{
    if (!gl_ || batch_)
        return;
    batch_ = true;
    gl_->glEnableVertexAttribArray(kPositionAttribute);
    gl_->glEnableVertexAttribArray(kTexCoordAttribute);
}

void TileRenderer::end()
{
    if (!gl_ || !batch_)
        return;
    flush();
    batch_ = false;
    gl_->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl_->glDisableVertexAttribArray(kPositionAttribute);
    gl_->glDisableVertexAttribArray(kTexCoordAttribute);
    if (bound_)
        bound_->release();
    bound_ = nullptr;
    setBlending(false);
    gl_->glActiveTexture(GL_TEXTURE0);
}

bool TileRenderer::use(const Program &program)
{
    QOpenGLShaderProgram *p = program.program.get();
    if (!p || !p->isLinked())
        return false;
    if (bound_ == p)
        return true;
    if (!p->bind())
        return false;
    bound_ = p;
    return true;
}

void TileRenderer::setBlending(bool on)
{
    if (blending_ == on)
        return;
    if (on) {
        gl_->glEnable(GL_BLEND);
        gl_->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        gl_->glDisable(GL_BLEND);
    }
    blending_ = on;
}

void TileRenderer::fill(VertexBuffer &buffer, const std::vector<GLfloat> *vertices)
{
    if (!buffer.name)
        gl_->glGenBuffers(1, &buffer.name);
    gl_->glBindBuffer(GL_ARRAY_BUFFER, buffer.name);
    if (!vertices)
        return;
    const GLsizeiptr bytes = GLsizeiptr(vertices->size() * sizeof(GLfloat));
    if (bytes > buffer.capacity) {
        // Room to grow, so that a few more quads later do not allocate again.
        buffer.capacity = std::max<GLsizeiptr>(bytes * 2, kMinBufferBytes);
        gl_->glBufferData(GL_ARRAY_BUFFER, buffer.capacity, nullptr, GL_DYNAMIC_DRAW);
    }
    if (bytes > 0)
        gl_->glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, vertices->data());
}

void TileRenderer::pointAttributes()
{
    const GLsizei stride = kFloatsPerVertex * sizeof(GLfloat);
    gl_->glVertexAttribPointer(kPositionAttribute, kCoordsPerVertex, GL_FLOAT, GL_FALSE, stride,
                               nullptr);
    gl_->glVertexAttribPointer(kTexCoordAttribute, kCoordsPerVertex, GL_FLOAT, GL_FALSE, stride,
                               reinterpret_cast<const void *>(kCoordsPerVertex * sizeof(GLfloat)));
}

void TileRenderer::upload(Picture &picture, const AVFrame *frame)
{
    if (!gl_ || !frame)
        return;
    if (frame->format != picture.texFormat) {
        deleteTextures(picture);
        picture.texFormat = frame->format;
    }
    if (picture.textures[0] == 0)
        gl_->glGenTextures(kPlanes, picture.textures);

    const bool nv12 = frame->format == AV_PIX_FMT_NV12;
    const int planes = nv12 ? kNv12Planes : kPlanes;
    for (int plane = 0; plane < planes; ++plane) {
        const int lineSize = frame->linesize[plane];
        if (lineSize < 1 || !frame->data[plane])
            return;
        const bool pairs = nv12 && plane == 1; // interleaved U and V
        const int width = pairs ? lineSize / 2 : lineSize;
        const int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
        const GLenum format = pairs ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;

        gl_->glBindTexture(GL_TEXTURE_2D, picture.textures[plane]);
        if (width == picture.texWidth[plane] && height == picture.texHeight[plane]) {
            gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE,
                                 frame->data[plane]);
        } else {
            gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl_->glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format,
                              GL_UNSIGNED_BYTE, frame->data[plane]);
            picture.texWidth[plane] = width;
            picture.texHeight[plane] = height;
        }
    }

    picture.frameWidth = frame->width;
    picture.frameHeight = frame->height;
    picture.widthScale = float(frame->width) / float(frame->linesize[0]);
    picture.aspect = displayAspect(frame);
    picture.fullRange = isFullRange(frame);
    picture.bt709 = isBt709(frame);
}

void TileRenderer::deleteTextures(Picture &picture)
{
    const bool any = picture.textures[0] || picture.textures[1] || picture.textures[2];
    if (gl_ && any)
        gl_->glDeleteTextures(kPlanes, picture.textures);
    picture = Picture();
}

void TileRenderer::draw(const Picture &picture, const QRectF &rect, const QSize &widget)
{
    if (!gl_ || picture.frameWidth == 0 || picture.textures[0] == 0 || picture.texFormat < 0)
        return;
    if (widget.width() < 1 || widget.height() < 1)
        return;
    const bool single = !batch_;
    begin();
    PictureDraw draw;
    std::copy(picture.textures, picture.textures + kPlanes, draw.textures);
    draw.nv12 = picture.texFormat == AV_PIX_FMT_NV12;
    draw.fullRange = picture.fullRange;
    draw.bt709 = picture.bt709;
    pictures_.push_back(draw);

    const float w = float(widget.width());
    const float h = float(widget.height());
    const float left = float(2.0 * rect.left() / w - 1.0);
    const float right = float(2.0 * (rect.left() + rect.width()) / w - 1.0);
    const float top = float(1.0 - 2.0 * rect.top() / h);
    const float bottom = float(1.0 - 2.0 * (rect.top() + rect.height()) / h);
    const GLfloat s = picture.widthScale;
    // Top-left, top-right, bottom-left, bottom-right; the first row of the
    // frame is at the top.
    const GLfloat quad[kVertexCount * kFloatsPerVertex] = {left,  top,    0.0f, 0.0f, //
                                                           right, top,    s,    0.0f, //
                                                           left,  bottom, 0.0f, 1.0f, //
                                                           right, bottom, s,    1.0f};
    pictureVertices_.insert(pictureVertices_.end(), std::begin(quad), std::end(quad));
    if (single)
        end();
}

void TileRenderer::flush()
{
    if (pictures_.empty())
        return;
    const bool changed = pictureVertices_ != pictureVerticesShown_;
    fill(pictureBuffer_, changed ? &pictureVertices_ : nullptr);
    if (changed)
        pictureVerticesShown_ = pictureVertices_;
    pointAttributes();
    setBlending(false);
    const Program *colourOf = nullptr; // the program whose colour uniforms were set last
    bool fullRange = false;
    bool bt709 = false;
    for (size_t i = 0; i < pictures_.size(); ++i) {
        const PictureDraw &draw = pictures_[i];
        const Program &program = draw.nv12 ? nv12Program_ : yuvProgram_;
        if (!use(program))
            continue;
        if (colourOf != &program || fullRange != draw.fullRange || bt709 != draw.bt709) {
            const ColourMatrix colour = colourMatrix(draw.fullRange, draw.bt709);
            program.program->setUniformValue(program.matrix, QMatrix3x3(colour.rows));
            program.program->setUniformValue(
                program.offset, QVector3D(colour.offset[0], colour.offset[1], colour.offset[2]));
            colourOf = &program;
            fullRange = draw.fullRange;
            bt709 = draw.bt709;
        }
        const int planes = draw.nv12 ? kNv12Planes : kPlanes;
        for (int plane = planes - 1; plane >= 0; --plane) {
            gl_->glActiveTexture(GL_TEXTURE0 + GLenum(plane));
            gl_->glBindTexture(GL_TEXTURE_2D, draw.textures[plane]);
        }
        gl_->glDrawArrays(GL_TRIANGLE_STRIP, GLint(i * kVertexCount), kVertexCount);
    }
    pictures_.clear();
    pictureVertices_.clear();
}

void TileRenderer::drawBlended(GLuint texture, const std::vector<GLfloat> &vertices,
                               quint64 version)
{
    if (!gl_ || texture == 0 || vertices.empty())
        return;
    const bool single = !batch_;
    begin();
    flush();
    if (use(imageProgram_)) {
        const bool changed = version != blendedVersion_ || !blendedBuffer_.name;
        fill(blendedBuffer_, changed ? &vertices : nullptr);
        blendedVersion_ = version;
        pointAttributes();
        setBlending(true);
        gl_->glActiveTexture(GL_TEXTURE0);
        gl_->glBindTexture(GL_TEXTURE_2D, texture);
        gl_->glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size() / kFloatsPerVertex));
    }
    if (single)
        end();
}

TileRenderer::ColourMatrix TileRenderer::colourMatrix(bool fullRange, bool bt709)
{
    const float *rows = fullRange ? kFullRangeRows : (bt709 ? kBt709Rows : kBt601Rows);
    ColourMatrix matrix;
    std::copy(rows, rows + kMatrixCells, matrix.rows);
    matrix.offset[0] = fullRange ? 0.0f : kLimitedLumaOffset;
    matrix.offset[1] = kChromaOffset;
    matrix.offset[2] = kChromaOffset;
    return matrix;
}

bool TileRenderer::isFullRange(const AVFrame *frame)
{
    return frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
}

bool TileRenderer::isBt709(const AVFrame *frame)
{
    return frame->colorspace == AVCOL_SPC_BT709 ||
           (frame->colorspace == AVCOL_SPC_UNSPECIFIED && frame->height >= kBt709MinHeight);
}

double TileRenderer::displayAspect(const AVFrame *frame)
{
    if (frame->height <= 0)
        return kDefaultAspect;
    const AVRational sar = frame->sample_aspect_ratio;
    const double sampleAspect = sar.num >= 1 && sar.den >= 1 ? double(sar.num) / sar.den : 1.0;
    return frame->width * sampleAspect / frame->height;
}

QRectF TileRenderer::pictureRect(const QRect &cell, double aspect, bool stretch)
{
    double left = cell.left() + kCellMargin;
    double top = cell.top() + kCellMargin;
    double width = cell.width() - 2 * kCellMargin;
    double height = cell.height() - 2 * kCellMargin;
    if (!stretch) {
        const double cellRatio = height > 1 ? width / height : width;
        if (aspect > cellRatio) {
            const double fitted = width / aspect;
            top += (height - fitted) / 2;
            height = fitted;
        } else {
            const double fitted = aspect * height;
            left += (width - fitted) / 2;
            width = fitted;
        }
    }
    return QRectF(left, top, width, height);
}
