#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QOpenGLWidget>
#include <QPainter>
#include <QRect>
#include <QSet>
#include <QString>

// Screenshots of whole-program tests: kept beside the test program, or in
// VISTORA_SHOT_DIR when it is set, and read back by sampled pixels.
namespace ScreenShot {

// Saves the picture as name; the path written, empty when saving failed.
inline QString save(const QImage &shot, const QString &name)
{
    const QString dir = qEnvironmentVariableIsSet("VISTORA_SHOT_DIR")
                            ? qEnvironmentVariable("VISTORA_SHOT_DIR")
                            : QCoreApplication::applicationDirPath();
    const QString path = QDir(dir).filePath(name);
    return shot.save(path) ? path : QString();
}

// The window as it shows, the OpenGL widget's own frame (with what its
// painter draws over the video) put in its place: a window grab alone
// leaves that overlay out.
inline QImage window(QWidget *top, QOpenGLWidget *gl)
{
    QImage shot = top->grab().toImage();
    QPainter painter(&shot);
    painter.drawImage(QRect(gl->mapTo(top, QPoint(0, 0)), gl->size()), gl->grabFramebuffer());
    return shot;
}

// How many distinct colours (to 4 bits a channel) a 5-pixel sampling of the
// area finds: a test pattern shows many, an empty tile one or two.
inline int colours(const QImage &shot, const QRect &area)
{
    constexpr int kStep = 5;
    QSet<QRgb> seen;
    for (int y = area.top(); y < area.bottom(); y += kStep) {
        for (int x = area.left(); x < area.right(); x += kStep)
            seen.insert(shot.pixel(x, y) & 0xf0f0f0);
    }
    return seen.size();
}

} // namespace ScreenShot
