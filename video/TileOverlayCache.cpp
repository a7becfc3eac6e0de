#include "video/TileOverlayCache.h"

#include "core/StreamLog.h"

#include <QFont>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLPaintDevice>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace {

constexpr double kInchesPerMetre = 1 / 0.0254;
// Parts are found in bands of this many rows; within a band, drawn columns
// closer than this join one part. Smaller means less blending over empty
// pixels and more quads: with 4 rows a tile's top and bottom edges are
// parts of the frame's rows alone, and a wall blends a quarter less than
// with 8 at the same number of parts.
constexpr int kBandRows = 4;
constexpr int kJoinGap = 8;
// Slots are laid out in rows of at most this many pixels (or the widest
// slot), one pixel apart.
constexpr int kAtlasRowPixels = 4096;
constexpr int kSlotGap = 1;
constexpr int kBytesPerPixel = 4;
constexpr int kAlphaByte = 3;
constexpr int kVerticesPerPart = 6;
constexpr size_t kTicksPerPaint = 16;
constexpr size_t kRatesPerPaint = 4;

QOpenGLFunctions *gl()
{
    return QOpenGLContext::currentContext()->functions();
}

// Row y, counted from the top, of a picture stored bottom row first.
const unsigned char *rowOf(const unsigned char *rgba, int width, int height, int y)
{
    return rgba + size_t(height - 1 - y) * size_t(width) * kBytesPerPixel;
}

// Rect (widget pixels) from origin on; empty stays empty, wherever the tile is.
QRect fromOrigin(const QRect &rect, const QPoint &origin)
{
    return rect.isEmpty() ? QRect() : rect.translated(-origin);
}

OverlayChanges fromOrigin(const OverlayChanges &changes, const QPoint &origin)
{
    return {fromOrigin(changes.badge, origin), fromOrigin(changes.rates, origin)};
}

} // namespace

struct TileOverlayCache::Entry {
    TileOverlay::Look look; // what the slot holds, once drawn
    TileOverlay::Look next; // what it is to hold, as last shown
    bool drawn = false;
    Change change = Change::None;
    int waited = 0;           // updates that left its change for later
    QRect area;               // widget pixels, as last shown
    QRect slot;               // top-down atlas pixels; empty without one
    OverlayChanges changing;  // from the area's top left, as the last whole paint reported it
    std::vector<QRect> parts; // slot pixels, counted from the slot's top
};

TileOverlayCache::TileOverlayCache() = default;

TileOverlayCache::~TileOverlayCache()
{
    clear();
}

TileOverlayCache::Entry &TileOverlayCache::entry(int index)
{
    if (size_t(index) >= entries_.size())
        entries_.resize(size_t(index) + 1);
    std::unique_ptr<Entry> &e = entries_[size_t(index)];
    if (!e)
        e = std::make_unique<Entry>();
    return *e;
}

bool TileOverlayCache::holds(int index, const QSize &pixels) const
{
    if (index < 0)
        return true;
    if (size_t(index) >= entries_.size() || !entries_[size_t(index)])
        return false;
    const Entry &e = *entries_[size_t(index)];
    return e.drawn && e.slot.size() == pixels && e.look == scratch_;
}

void TileOverlayCache::show(int index, const QRect &area)
{
    if (index < 0)
        return;
    Entry &e = entry(index);
    e.area = area;
    std::swap(e.next, scratch_);
    if (!e.drawn)
        e.change = Change::Whole;
    else if (e.look == e.next)
        e.change = Change::None;
    else if (!e.changing.badge.isEmpty() && e.look.sameUntimed(e.next))
        e.change = Change::Ticking;
    else if (e.look.sameSteady(e.next))
        e.change = Change::Rates;
    else
        e.change = Change::Whole;
    shownNow_.push_back(index);
}

void TileOverlayCache::update(qreal pixelRatio, const QSize &dpi, const QFont &font,
                              const QSize &widget, const Painter &paint)
{
    bool fits = atlas_ != nullptr;
    for (const int index : shownNow_) {
        const Entry &e = *entries_[size_t(index)];
        fits = fits && e.slot.size() == e.area.size() * pixelRatio;
    }
    if (!fits && !pack(pixelRatio)) {
        shownNow_.clear();
        vertices_.clear();
        ++verticesVersion_;
        return;
    }
    paintShown(pixelRatio, dpi, font, paint);
    layOut(widget);
    shownNow_.clear();
}

bool TileOverlayCache::pack(qreal pixelRatio)
{
    for (auto &e : entries_) {
        if (e) {
            e->slot = QRect();
            e->drawn = false;
            e->parts.clear();
        }
    }
    int rowWidth = kAtlasRowPixels;
    for (const int index : shownNow_)
        rowWidth = std::max(rowWidth, (entries_[size_t(index)]->area.size() * pixelRatio).width());
    // Rows of slots, left to right and top down, in drawing order.
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    int width = 0;
    for (const int index : shownNow_) {
        Entry &e = *entries_[size_t(index)];
        const QSize pixels = e.area.size() * pixelRatio;
        if (x > 0 && x + pixels.width() > rowWidth) {
            y += rowHeight + kSlotGap;
            x = 0;
            rowHeight = 0;
        }
        e.slot = QRect(QPoint(x, y), pixels);
        e.change = Change::Whole;
        x += pixels.width() + kSlotGap;
        rowHeight = std::max(rowHeight, pixels.height());
        width = std::max(width, x);
    }
    const QSize size(width, y + rowHeight);
    atlas_.reset();
    if (size.isEmpty() || size == refused_)
        return false;
    // The paint engine fills rounded shapes through the stencil buffer.
    atlas_ = std::make_unique<QOpenGLFramebufferObject>(
        size, QOpenGLFramebufferObject::CombinedDepthStencil);
    if (!atlas_->isValid()) {
        // Said once: the next paints would ask for the same size again.
        atlas_.reset();
        refused_ = size;
        StreamLog::write(QStringLiteral("ВИДЕОВЫВОД: надписи плиток не выводятся — текстура "
                                        "%1x%2 не создана")
                             .arg(size.width())
                             .arg(size.height()));
        return false;
    }
    refused_ = QSize();
    QOpenGLFunctions *f = gl();
    if (!shown_) {
        f->glGenTextures(1, &shown_);
        f->glBindTexture(GL_TEXTURE_2D, shown_);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        f->glBindTexture(GL_TEXTURE_2D, shown_);
    }
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.width(), size.height(), 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, nullptr);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    shownSize_ = size;
    return true;
}

std::vector<int> TileOverlayCache::toPaint()
{
    std::vector<int> now;
    std::vector<int> ticking;
    std::vector<int> rates;
    for (const int index : shownNow_) {
        switch (entries_[size_t(index)]->change) {
        case Change::Whole:
            now.push_back(index);
            break;
        case Change::Ticking:
            ticking.push_back(index);
            break;
        case Change::Rates:
            rates.push_back(index);
            break;
        case Change::None:
            break;
        }
    }
    // What changes by itself changes on many tiles at once (the blinking
    // dots share their phase, statistics windows end together): only so
    // many of them per paint, those that waited longest first, so that no
    // paint takes them all. Any other change shows at once.
    waiting_ = false;
    const auto some = [&](std::vector<int> &indexes, size_t most) {
        std::stable_sort(indexes.begin(), indexes.end(), [this](int a, int b) {
            return entries_[size_t(a)]->waited > entries_[size_t(b)]->waited;
        });
        const size_t taken = std::min(indexes.size(), most);
        now.insert(now.end(), indexes.begin(), indexes.begin() + long(taken));
        for (size_t i = taken; i < indexes.size(); ++i)
            ++entries_[size_t(indexes[i])]->waited;
        waiting_ = waiting_ || taken < indexes.size();
    };
    some(ticking, kTicksPerPaint);
    some(rates, kRatesPerPaint);
    return now;
}

void TileOverlayCache::paintShown(qreal pixelRatio, const QSize &dpi, const QFont &font,
                                  const Painter &paint)
{
    const std::vector<int> changed = toPaint();
    if (changed.empty())
        return;

    atlas_->bind();
    QOpenGLFunctions *f = gl();
    f->glDisable(GL_SCISSOR_TEST);
    QOpenGLPaintDevice device(atlas_->size());
    device.setDevicePixelRatio(pixelRatio);
    device.setDotsPerMeterX(dpi.width() * kInchesPerMetre);
    device.setDotsPerMeterY(dpi.height() * kInchesPerMetre);
    std::vector<QRect> copies;
    std::vector<int> whole;
    {
        QPainter painter(&device);
        painter.setFont(font);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (const int index : changed) {
            Entry &e = *entries_[size_t(index)];
            const QPoint origin = e.area.topLeft();
            if (e.change == Change::Ticking || e.change == Change::Rates) {
                if (!paintChanges(painter, index, pixelRatio, paint, &copies))
                    e.change = Change::Whole;
            }
            if (e.change == Change::Whole) {
                OverlayChanges changing;
                paintRegion(painter, index, e.area, pixelRatio, paint, &changing);
                e.changing = fromOrigin(changing, origin);
                copies.push_back(e.slot);
                whole.push_back(index);
            }
            std::swap(e.look, e.next);
            e.drawn = true;
            e.change = Change::None;
            e.waited = 0;
        }
    }
    // Reading back waits for the drawing: once for all the slots.
    for (const int index : whole)
        readParts(*entries_[size_t(index)]);
    for (const QRect &pixels : copies)
        copyToShown(pixels);
    atlas_->release();
    partsChanged_ = partsChanged_ || !whole.empty();
}

bool TileOverlayCache::paintChanges(QPainter &painter, int index, qreal pixelRatio,
                                    const Painter &paint, std::vector<QRect> *copies)
{
    const Entry &e = *entries_[size_t(index)];
    const QPoint origin = e.area.topLeft();
    std::vector<QRect> regions;
    if (e.change == Change::Rates) {
        // The tile bar shows the rate too, and not every rate is on the line.
        if (e.next.barShown || e.changing.rates.isEmpty())
            return false;
        regions.push_back(e.changing.rates.translated(origin));
    }
    const bool timedMarks =
        e.look.recordSecond != e.next.recordSecond || e.look.blinkOdd != e.next.blinkOdd;
    if (e.change == Change::Ticking || (timedMarks && !e.changing.badge.isEmpty()))
        regions.push_back(e.changing.badge.translated(origin));
    for (const QRect &region : regions) {
        OverlayChanges changing;
        paintRegion(painter, index, region, pixelRatio, paint, &changing);
        // A mark that moved or changed its size may have left old pixels
        // outside its region, and the parts no longer fit it.
        const OverlayChanges now = fromOrigin(changing, origin);
        if (now.badge != e.changing.badge || now.rates != e.changing.rates)
            return false;
        copies->push_back(slotPixels(e, region, pixelRatio));
    }
    return true;
}

void TileOverlayCache::paintRegion(QPainter &painter, int index, const QRect &region,
                                   qreal pixelRatio, const Painter &paint,
                                   OverlayChanges *changing)
{
    const Entry &e = *entries_[size_t(index)];
    const QRect clip = region & e.area;
    painter.save();
    // The overlay keeps the tile's widget coordinates.
    painter.translate(QPointF(e.slot.topLeft()) / pixelRatio - QPointF(e.area.topLeft()));
    painter.setClipRect(clip);
    // What the slot held there goes: the paint engine clears exactly what
    // the clip lets through, which is where the overlay is painted again.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(clip.adjusted(-1, -1, 1, 1), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    paint(index, painter, changing);
    painter.restore();
}

QRect TileOverlayCache::slotPixels(const Entry &entry, const QRect &region, qreal pixelRatio)
{
    const QRectF inArea((QPointF(region.topLeft()) - QPointF(entry.area.topLeft())) * pixelRatio,
                        QSizeF(region.size()) * pixelRatio);
    // One pixel more on every side for rounding at fractional ratios.
    const QRect pixels = inArea.toAlignedRect().adjusted(-1, -1, 1, 1);
    return pixels.translated(entry.slot.topLeft()) & entry.slot;
}

void TileOverlayCache::copyToShown(const QRect &pixels)
{
    if (pixels.isEmpty())
        return;
    QOpenGLFunctions *f = gl();
    f->glBindTexture(GL_TEXTURE_2D, shown_);
    // Both hold their first row at the bottom.
    const int y = shownSize_.height() - pixels.bottom() - 1;
    f->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, pixels.x(), y, pixels.x(), y, pixels.width(),
                           pixels.height());
    f->glBindTexture(GL_TEXTURE_2D, 0);
}

void TileOverlayCache::readParts(Entry &entry)
{
    const QRect &slot = entry.slot;
    readBuffer_.resize(size_t(slot.width()) * size_t(slot.height()) * kBytesPerPixel);
    QOpenGLFunctions *f = gl();
    f->glPixelStorei(GL_PACK_ALIGNMENT, kBytesPerPixel);
    f->glReadPixels(slot.x(), shownSize_.height() - slot.bottom() - 1, slot.width(), slot.height(),
                    GL_RGBA, GL_UNSIGNED_BYTE, readBuffer_.data());
    entry.parts = findParts(readBuffer_.data(), slot.width(), slot.height());
}

void TileOverlayCache::layOut(const QSize &widget)
{
    if (!partsChanged_ && shownNow_ == shownLaid_ && widget == laidFor_)
        return;
    partsChanged_ = false;
    shownLaid_ = shownNow_;
    laidFor_ = widget;
    vertices_.clear();
    ++verticesVersion_;
    if (widget.isEmpty() || shownSize_.isEmpty())
        return;
    const double atlasWidth = shownSize_.width();
    const double atlasHeight = shownSize_.height();
    for (const int index : shownLaid_) {
        const Entry &e = *entries_[size_t(index)];
        if (e.slot.isEmpty())
            continue;
        // Slot pixels onto the area in clip space.
        const double sx = 2.0 * e.area.width() / e.slot.width() / widget.width();
        const double sy = 2.0 * e.area.height() / e.slot.height() / widget.height();
        const double x0 = 2.0 * e.area.left() / widget.width() - 1.0;
        const double y0 = 1.0 - 2.0 * e.area.top() / widget.height();
        for (const QRect &part : e.parts) {
            const double left = part.left();
            const double right = part.left() + part.width();
            const double top = part.top();
            const double bottom = part.top() + part.height();
            // Two triangles; the atlas's first row is at the bottom.
            const double corners[kVerticesPerPart][2] = {{left, top},    {right, top},
                                                         {left, bottom}, {left, bottom},
                                                         {right, top},   {right, bottom}};
            for (const auto &c : corners) {
                vertices_.push_back(GLfloat(x0 + c[0] * sx));
                vertices_.push_back(GLfloat(y0 - c[1] * sy));
                vertices_.push_back(GLfloat((e.slot.left() + c[0]) / atlasWidth));
                vertices_.push_back(GLfloat(1.0 - (e.slot.top() + c[1]) / atlasHeight));
            }
        }
    }
}

// Bands of kBandRows rows are searched for runs of drawn columns; each run
// keeps only the rows it draws on, and a run below one of the same columns
// that it touches extends it. A tile's frame is then four thin parts, not two
// pieces per band and two full bands, and the blending stays on the drawn
// pixels.
std::vector<QRect> TileOverlayCache::findParts(const unsigned char *rgba, int width, int height)
{
    std::vector<QRect> parts;
    std::vector<bool> used;
    std::vector<size_t> above; // parts that reach the current band's top
    std::vector<size_t> reaching;
    for (int top = 0; top < height; top += kBandRows) {
        const int rows = std::min(kBandRows, height - top);
        used.assign(size_t(width), false);
        for (int y = top; y < top + rows; ++y) {
            const unsigned char *alpha = rowOf(rgba, width, height, y) + kAlphaByte;
            for (int x = 0; x < width; ++x) {
                if (alpha[size_t(x) * kBytesPerPixel])
                    used[size_t(x)] = true;
            }
        }
        reaching.clear();
        int x = 0;
        while (x < width) {
            if (!used[size_t(x)]) {
                ++x;
                continue;
            }
            const int start = x;
            int last = x;
            while (x < width && x - last < kJoinGap) {
                if (used[size_t(x)])
                    last = x;
                ++x;
            }
            x = last + 1;
            const QRect run = drawnRows(rgba, width, height, start, last, top, rows);
            // Only a run that starts at the band's top can continue a part.
            const auto joined = run.top() != top
                                    ? above.end()
                                    : std::find_if(above.begin(), above.end(), [&](size_t i) {
                                          const QRect &p = parts[i];
                                          return p.left() == run.left() && p.width() == run.width();
                                      });
            if (joined != above.end()) {
                parts[*joined].setBottom(run.bottom());
                if (run.bottom() == top + rows - 1)
                    reaching.push_back(*joined);
                continue;
            }
            parts.push_back(run);
            if (run.bottom() == top + rows - 1)
                reaching.push_back(parts.size() - 1);
        }
        above.swap(reaching);
    }
    return parts;
}

QRect TileOverlayCache::drawnRows(const unsigned char *rgba, int width, int height, int left,
                                  int right, int top, int rows)
{
    int first = -1;
    int lastRow = -1;
    for (int y = top; y < top + rows; ++y) {
        const unsigned char *alpha = rowOf(rgba, width, height, y) + kAlphaByte;
        for (int x = left; x <= right; ++x) {
            if (alpha[size_t(x) * kBytesPerPixel]) {
                if (first < 0)
                    first = y;
                lastRow = y;
                break;
            }
        }
    }
    return QRect(QPoint(left, first), QPoint(right, lastRow));
}

void TileOverlayCache::clear()
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (shown_ && context)
        context->functions()->glDeleteTextures(1, &shown_);
    shown_ = 0;
    shownSize_ = QSize();
    atlas_.reset();
    entries_.clear();
    shownNow_.clear();
    shownLaid_.clear();
    vertices_.clear();
    ++verticesVersion_;
}
