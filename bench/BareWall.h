#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QTimer>

#include <vector>

// The reference the video wall is measured against: a bare OpenGL widget
// that shows the same YUV 4:2:0 pictures in a grid of tiles, three
// single-channel textures per tile and a trivial shader, with no overlay and
// no decoding. Pictures are raw frames read in advance; each tile takes its
// next one at a given rate, its phase staggered, and a 15 ms tick repaints
// when some tile has one. Every paint ends with glFinish and is timed.
class BareWall : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    // frames: raw yuv420p pictures of width x height; rate: pictures per tile per second.
    BareWall(std::vector<QByteArray> frames, int width, int height, int cols, int rows,
             double rate);
    ~BareWall() override;

    bool measuring = false;
    std::vector<double> paintMs;
    qint64 uploads = 0;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void tick();

    struct Tile {
        GLuint textures[3] = {0, 0, 0};
        int shown = -1;  // picture number in the textures
        int wanted = -1; // picture number due
    };

    std::vector<QByteArray> frames_;
    int width_;
    int height_;
    int cols_;
    int rows_;
    double rate_;
    std::vector<Tile> tiles_;
    QOpenGLShaderProgram program_;
    QTimer timer_;
    QElapsedTimer clock_;
};
