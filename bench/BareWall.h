#pragma once

#include <QElapsedTimer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QTimer>

#include <memory>
#include <vector>

class StreamDecoder;

// The reference the video wall is measured against: a bare OpenGL widget
// that shows decoded YUV 4:2:0 pictures in a grid of tiles, three
// single-channel textures per tile and a trivial shader, with no overlay.
// Its pictures are the newest frames of stream decoders that run meanwhile,
// one per tile, so that it uploads the same kind of pictures from the same
// memory as the wall, with the same decoding on the same cores. They are
// taken on a schedule, the paints and the tiles that had a new picture in
// each as the wall measured them, replayed in a loop; a tile the schedule
// names uploads its decoder's newest frame whether or not that decoder has
// moved on since, so that both upload the same pictures per paint at the
// same moments. Every paint ends with glFinish and is timed, in wall time
// and in the painting thread's CPU time.
class BareWall : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    // One paint of the schedule: when, from its start, and which tiles had
    // a new picture.
    struct Paint {
        qint64 atUs = 0;
        std::vector<int> tiles;
    };

    // sources: one decoder per tile, row by row; schedule: one period of
    // periodUs, replayed from when the widget is made.
    BareWall(std::vector<std::shared_ptr<StreamDecoder>> sources, int cols, int rows,
             std::vector<Paint> schedule, qint64 periodUs);
    ~BareWall() override;

    bool measuring = false;
    std::vector<double> paintMs;
    std::vector<double> paintCpuMs; // the painting thread's CPU time per paint
    qint64 uploads = 0;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    // Makes the pictures due by now due and waits for the next paint.
    void tick();

    struct Tile {
        GLuint textures[3] = {0, 0, 0};
        int texWidth[3] = {0, 0, 0};
        int texHeight[3] = {0, 0, 0};
        float widthScale = 1.0f; // picture width / luma line size
        quint64 shown = 0;       // the decoder's frame number in the textures
        bool due = false;        // the schedule has a new picture for it
    };

    // Takes the tile's decoder's newest frame into its textures; false when
    // there is none or it is not planar 4:2:0.
    bool upload(size_t tile);

    std::vector<std::shared_ptr<StreamDecoder>> sources_;
    int cols_;
    int rows_;
    std::vector<Paint> schedule_;
    qint64 periodUs_;
    size_t next_ = 0;        // the schedule's next paint
    qint64 periodStart_ = 0; // µs on clock_ where the current period began
    std::vector<Tile> tiles_;
    QOpenGLShaderProgram program_;
    QTimer timer_;
    QElapsedTimer clock_;
};
