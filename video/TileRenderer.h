#pragma once

#include <QOpenGLFunctions>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <memory>
#include <vector>

struct AVFrame;
class QOpenGLShaderProgram;

// Puts decoded pictures on screen for a video grid: copies the planes of
// NV12 and planar YUV 4:2:0 frames into per-tile textures (row padding
// included, storage reused while the size holds) and draws them as one quad
// per tile, converting to RGB in the fragment shaders. Also blends ready-made
// RGBA textures (the tiles' overlays) over the pictures.
//
// GUI thread, with the owning widget's GL context current for every call but
// the static helpers. Needs a context that samples luminance textures (OpenGL
// ES 2, or desktop OpenGL with the compatibility profile).
class TileRenderer {
public:
    // The textures and picture facts of one tile.
    struct Picture {
        GLuint textures[3] = {0, 0, 0}; // planes Y, U (UV for NV12), V; 0 = none
        int texWidth[3] = {0, 0, 0};    // size each plane texture was allocated with
        int texHeight[3] = {0, 0, 0};
        int texFormat = -1; // AVPixelFormat held, -1 none
        int frameWidth = 0; // 0: nothing to draw
        int frameHeight = 0;
        double aspect = kDefaultAspect; // display aspect, sample aspect included
        float widthScale = 1.0f;        // picture width / luma line size
        bool fullRange = false;
        bool bt709 = false;
    };

    // YUV to RGB: RGB = matrix (rows R, G, B) x (YUV - offset), YUV in 0..1.
    struct ColourMatrix {
        float rows[9];
        float offset[3];
    };

    static constexpr double kDefaultAspect = 16.0 / 9.0;

    TileRenderer();
    ~TileRenderer();
    TileRenderer(const TileRenderer &) = delete;
    TileRenderer &operator=(const TileRenderer &) = delete;

    // Builds the shader programs in the current context. A program that does
    // not link is reported as a Qt warning and the renderer works on.
    void init(QOpenGLFunctions *functions);
    // Deletes the programs; nothing more is drawn until the next init.
    void shutdown();
    // init ran and shutdown did not.
    bool ready() const { return gl_ != nullptr; }

    // Copies one system-memory frame (NV12, YUV420P or YUVJ420P) into the
    // picture's textures and takes its geometry and colour facts. A plane
    // without data ends the upload there, leaving the facts as they were.
    void upload(Picture &picture, const AVFrame *frame);
    // Deletes the picture's textures (GL calls only while ready) and empties it.
    void deleteTextures(Picture &picture);
    // Draws the picture into rect (widget pixels) of a widget of the given
    // logical size. Draws nothing for a picture without textures.
    void draw(const Picture &picture, const QRectF &rect, const QSize &widget);
    // Draws parts of a texture of premultiplied RGBA, its first row at the
    // bottom (as a framebuffer object holds it), blended over rect; parts
    // are in the texture's pixels counted from its top. One texel per pixel
    // when the texture has rect's size in device pixels.
    void drawImage(GLuint texture, const QSize &textureSize, const std::vector<QRect> &parts,
                   const QRectF &rect, const QSize &widget);
    // Between begin and end, draw and drawImage keep the vertex arrays on and
    // the program bound from one quad to the next; end leaves GL as before.
    void begin();
    void end();

    static ColourMatrix colourMatrix(bool fullRange, bool bt709);
    static bool isFullRange(const AVFrame *frame);
    static bool isBt709(const AVFrame *frame);
    // Width x sample aspect / height; the default for a frame without height.
    static double displayAspect(const AVFrame *frame);
    // Where a picture of display aspect goes in a cell: the cell less one
    // pixel on every side, stretched, or fitted and centred.
    static QRectF pictureRect(const QRect &cell, double aspect, bool stretch);

private:
    // A program and its per-quad uniforms, looked up once.
    struct Program {
        std::unique_ptr<QOpenGLShaderProgram> program;
        int matrix = -1;
        int offset = -1;
    };

    void build(Program &program, const char *fragmentBody, const char *const *samplers);
    bool use(const Program &program);
    void drawQuad(const QRectF &rect, const QSize &widget, const GLfloat *texCoords);

    QOpenGLFunctions *gl_ = nullptr;
    Program nv12Program_;
    Program yuvProgram_;
    Program imageProgram_;
    QOpenGLShaderProgram *bound_ = nullptr; // between begin and end
    bool batch_ = false;
    bool blending_ = false;
    std::vector<GLfloat> positions_; // the parts' quads, reused from paint to paint
    std::vector<GLfloat> texCoords_;
};
