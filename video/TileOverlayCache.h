#pragma once

#include "video/OverlayChanges.h"
#include "video/TileOverlay.h"

#include <QOpenGLFunctions>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

class QFont;
class QOpenGLFramebufferObject;
class QPainter;

// The shown tiles' overlays, each drawn once into a slot of one atlas
// texture and kept while what it shows (its look) holds: a paint then blends
// the drawn parts of every slot over the pictures in one draw, instead of
// drawing every text and shape again. When only the timed marks of a look
// changed (a recording's second, its blinking dot) or only its stream rates,
// only their rectangles are drawn again (OverlayChanges); such changes are
// drawn for so many tiles per paint. Indexed by tile; the GL context of the owning widget is
// current for every call.
class TileOverlayCache {
public:
    // Paints tile index's overlay with TileOverlay::paint, which fills *changing.
    using Painter = std::function<void(int index, QPainter &painter, OverlayChanges *changing)>;

    TileOverlayCache();
    ~TileOverlayCache();
    TileOverlayCache(const TileOverlayCache &) = delete;
    TileOverlayCache &operator=(const TileOverlayCache &) = delete;

    // What a tile's slot covers, in widget pixels: the tile and one pixel
    // around it, as the paint engine sets some aliased lines on the tile's
    // edge one pixel outside it.
    static QRect area(const QRect &tile) { return tile.adjusted(-1, -1, 1, 1); }
    // A look to fill for a tile, reused from paint to paint.
    TileOverlay::Look &scratch() { return scratch_; }
    // Tile index's slot holds the scratch look at this size in device pixels.
    bool holds(int index, const QSize &pixels) const;
    // Tile index, covering area (widget pixels), is shown in this paint with
    // the scratch look, which the tile's slot takes when it differs. Called
    // for every shown tile in drawing order, then update.
    void show(int index, const QRect &area);
    // Draws what changed of the tiles shown since the last update into
    // their slots, at the widget's pixel ratio, resolution and font, and
    // lays out their parts for a widget of this logical size.
    void update(qreal pixelRatio, const QSize &dpi, const QFont &font, const QSize &widget,
                const Painter &paint);
    // The atlas paints blend from (premultiplied RGBA, its first row at the
    // bottom), 0 without one.
    GLuint texture() const { return shown_; }
    // Triangles over the drawn parts of the shown tiles' slots: x, y in clip
    // space, s, t in the atlas, per vertex; and a number that changes
    // whenever they do.
    const std::vector<GLfloat> &vertices() const { return vertices_; }
    quint64 verticesVersion() const { return verticesVersion_; }
    // The last update left changes of some shown tiles (timed marks, new
    // rates) for a later one.
    bool waiting() const { return waiting_; }
    // Forgets the atlas (deleting it) and every look.
    void clear();

private:
    struct Entry;
    // What an update draws of a tile: nothing, its timed marks, its new
    // rates (with its timed marks; they may wait), or the whole overlay.
    enum class Change { None, Ticking, Rates, Whole };

    Entry &entry(int index);
    // Gives every shown tile a slot of its size in a new atlas.
    bool pack(qreal pixelRatio);
    // The changed tiles this update draws; counts the wait of those it
    // leaves for later.
    std::vector<int> toPaint();
    void paintShown(qreal pixelRatio, const QSize &dpi, const QFont &font, const Painter &paint);
    // Paints again only what changed by itself of tile index's overlay (its
    // timed marks, its rates), adding the slot pixels to copy; false when
    // the whole overlay must be painted instead, as something moved.
    bool paintChanges(QPainter &painter, int index, qreal pixelRatio, const Painter &paint,
                      std::vector<QRect> *copies);
    // Paints tile index's overlay clipped to region (widget pixels) over
    // what the slot held there, cleared first.
    void paintRegion(QPainter &painter, int index, const QRect &region, qreal pixelRatio,
                     const Painter &paint, OverlayChanges *changing);
    // The slot pixels (top-down atlas pixels) that region (widget pixels)
    // of entry's area covers.
    static QRect slotPixels(const Entry &entry, const QRect &region, qreal pixelRatio);
    void copyToShown(const QRect &pixels);
    void readParts(Entry &entry);
    // The parts of an RGBA picture of width x height whose rows are stored
    // bottom first (as glReadPixels gives them) that hold anything, in its
    // pixels counted from the top; the rest is transparent and need not be
    // blended.
    static std::vector<QRect> findParts(const unsigned char *rgba, int width, int height);
    void layOut(const QSize &widget);
    static QRect drawnRows(const unsigned char *rgba, int width, int height, int left, int right,
                           int top, int rows);

    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<int> shownNow_;  // tiles shown since the last update, in order
    std::vector<int> shownLaid_; // the tiles vertices_ covers
    QSize laidFor_;              // the widget size vertices_ is for
    bool partsChanged_ = false;
    bool waiting_ = false;
    std::unique_ptr<QOpenGLFramebufferObject> atlas_; // what overlays are painted into
    // A copy of the atlas's texture, the one paints blend: drawing from
    // textures that are framebuffer attachments costs Mesa's software
    // rasteriser far more than drawing from plain ones.
    GLuint shown_ = 0;
    QSize shownSize_;
    QSize refused_; // an atlas size the driver would not make
    std::vector<GLfloat> vertices_;
    quint64 verticesVersion_ = 1;
    std::vector<unsigned char> readBuffer_;
    TileOverlay::Look scratch_;
};
