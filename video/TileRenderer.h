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
// per tile, converting to RGB in the fragment shaders. Also blends quads of a
// ready-made RGBA texture (the tiles' overlays) over the pictures. Vertices
// come from buffer objects written only when they change: client-side arrays
// would be copied by the driver on every draw of every paint.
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
    // logical size. Draws nothing for a picture without textures. Between
    // begin and end, the drawing waits for the next drawBlended or end, so
    // that the quads of all pictures go into one buffer; the picture's
    // textures must stay until then.
    void draw(const Picture &picture, const QRectF &rect, const QSize &widget);
    // Blends triangles of a texture of premultiplied RGBA over what is drawn:
    // vertices holds x, y (clip space), s, t for each vertex, three vertices
    // a triangle. version names its content: the vertices are taken into the
    // renderer's buffer again only when it differs from the last one drawn.
    void drawBlended(GLuint texture, const std::vector<GLfloat> &vertices, quint64 version);
    // Between begin and end, draw and drawBlended keep the vertex arrays on
    // and the program bound from one quad to the next; end draws what waits
    // and leaves GL as before.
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

    // A picture's quad waiting to be drawn.
    struct PictureDraw {
        GLuint textures[3] = {0, 0, 0};
        bool nv12 = false;
        bool fullRange = false;
        bool bt709 = false;
    };

    // A buffer object and what it holds.
    struct VertexBuffer {
        GLuint name = 0;
        GLsizeiptr capacity = 0; // bytes allocated
    };

    void build(Program &program, const char *fragmentBody, const char *const *samplers);
    bool use(const Program &program);
    void setBlending(bool on);
    // Draws the pictures waiting since the last flush.
    void flush();
    // Binds the buffer and, when given, writes the vertices into it.
    void fill(VertexBuffer &buffer, const std::vector<GLfloat> *vertices);
    void pointAttributes();
    void deleteBuffers();

    QOpenGLFunctions *gl_ = nullptr;
    Program nv12Program_;
    Program yuvProgram_;
    Program imageProgram_;
    QOpenGLShaderProgram *bound_ = nullptr; // between begin and end
    bool batch_ = false;
    bool blending_ = false;
    std::vector<PictureDraw> pictures_;         // waiting to be drawn
    std::vector<GLfloat> pictureVertices_;      // their quads, x, y, s, t per vertex
    std::vector<GLfloat> pictureVerticesShown_; // what pictureBuffer_ holds
    VertexBuffer pictureBuffer_;
    VertexBuffer blendedBuffer_;
    quint64 blendedVersion_ = 0; // of the vertices in blendedBuffer_; 0 none
};
