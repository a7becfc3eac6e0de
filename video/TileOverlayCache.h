#pragma once

#include "video/TileOverlay.h"

#include <QOpenGLFunctions>
#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

class QFont;
class QOpenGLFramebufferObject;
class QPainter;

// Each tile's overlay drawn once into a texture of its own, kept while what
// it shows (its look) holds: a paint then blends the drawn parts of each
// texture over the pictures instead of drawing every text and shape again.
// Indexed by tile; the GL context of the owning widget is current for every
// call.
class TileOverlayCache {
public:
    TileOverlayCache();
    ~TileOverlayCache();
    TileOverlayCache(const TileOverlayCache &) = delete;
    TileOverlayCache &operator=(const TileOverlayCache &) = delete;

    // What a tile's texture covers, in widget pixels: the tile and one pixel
    // around it, as the paint engine sets some aliased lines on the tile's
    // edge one pixel outside it.
    static QRect area(const QRect &tile) { return tile.adjusted(-1, -1, 1, 1); }
    // A look to fill for a tile, reused from paint to paint.
    TileOverlay::Look &scratch() { return scratch_; }
    // Tile index's texture shows the scratch look at this size in device
    // pixels. When it does not, the scratch look becomes the texture's and
    // false is returned: render must follow.
    bool current(int index, const QSize &pixels);
    // The same question without taking the scratch look: nothing changes.
    bool holds(int index, const QSize &pixels) const;
    // Clears tile index's texture to transparent and lets paint draw the
    // overlay of a tile covering area (widget pixels) into it, with the widget's
    // pixel ratio, resolution and font. Leaves the framebuffer binding and
    // the viewport to the caller. Its parts are known after settle.
    void render(int index, const QRect &area, qreal pixelRatio, const QSize &dpi,
                const QFont &font, const std::function<void(QPainter &)> &paint);
    // Finds the parts of the textures rendered since the last call. Reading
    // a texture back waits for the drawing into it: done for all together
    // after rendering them, the wait comes once, not once per tile.
    void settle();
    // Tile index's texture (a copy of what render drew, made by settle), 0
    // without one.
    GLuint texture(int index) const;
    // The parts of tile index's texture that hold anything, in its pixels
    // (first row at the top); the rest is transparent and need not be drawn.
    const std::vector<QRect> &parts(int index) const;
    // Forgets every texture (deleting them) and look.
    void clear();

private:
    struct Entry;

    // Copies entry's framebuffer into the texture paints draw from.
    static void copyShown(Entry &entry);
    void findParts(const QImage &image, std::vector<QRect> *parts);
    // The rows of band top..top+rows-1 that draw within columns left..right
    // (at least one does), as a rectangle of those columns.
    static QRect drawnRows(const QImage &image, int left, int right, int top, int rows);

    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<int> unsettled_; // indexes rendered whose parts are still to be found
    std::vector<bool> used_; // per column of a band, while parts are found
    TileOverlay::Look scratch_;
};
