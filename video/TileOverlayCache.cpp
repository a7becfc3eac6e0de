#include "video/TileOverlayCache.h"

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
// pixels and more quads.
constexpr int kBandRows = 8;
constexpr int kJoinGap = 8;

} // namespace

struct TileOverlayCache::Entry {
    ~Entry()
    {
        QOpenGLContext *context = QOpenGLContext::currentContext();
        if (shown && context)
            context->functions()->glDeleteTextures(1, &shown);
    }
    std::unique_ptr<QOpenGLFramebufferObject> target;
    // A copy of target's texture, the one paints blend: drawing from 64
    // textures that are framebuffer attachments cost Mesa's software
    // rasteriser more than twice the whole paint of a wall; from plain
    // copies, a few percent.
    GLuint shown = 0;
    TileOverlay::Look look;
    std::vector<QRect> parts;
};

TileOverlayCache::TileOverlayCache() = default;
TileOverlayCache::~TileOverlayCache() = default;

bool TileOverlayCache::current(int index, const QSize &pixels)
{
    if (holds(index, pixels))
        return true;
    if (size_t(index) >= entries_.size())
        entries_.resize(size_t(index) + 1);
    std::unique_ptr<Entry> &entry = entries_[size_t(index)];
    if (!entry)
        entry = std::make_unique<Entry>();
    std::swap(entry->look, scratch_);
    return false;
}

bool TileOverlayCache::holds(int index, const QSize &pixels) const
{
    if (index < 0)
        return true;
    if (size_t(index) >= entries_.size() || !entries_[size_t(index)])
        return false;
    const Entry &entry = *entries_[size_t(index)];
    return entry.target && entry.target->size() == pixels && entry.look == scratch_;
}

void TileOverlayCache::render(int index, const QRect &area, qreal pixelRatio, const QSize &dpi,
                              const QFont &font, const std::function<void(QPainter &)> &paint)
{
    if (index < 0 || size_t(index) >= entries_.size() || !entries_[size_t(index)])
        return;
    Entry &entry = *entries_[size_t(index)];
    const QSize pixels = area.size() * pixelRatio;
    if (pixels.isEmpty())
        return;
    if (!entry.target || entry.target->size() != pixels) {
        entry.target.reset();
        // The paint engine fills rounded shapes through the stencil buffer.
        // Never sampled itself: paints draw from its copy.
        entry.target = std::make_unique<QOpenGLFramebufferObject>(
            pixels, QOpenGLFramebufferObject::CombinedDepthStencil);
    }
    entry.target->bind();
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glClearColor(0, 0, 0, 0);
    gl->glClearStencil(0);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    QOpenGLPaintDevice device(pixels);
    device.setDevicePixelRatio(pixelRatio);
    device.setDotsPerMeterX(dpi.width() * kInchesPerMetre);
    device.setDotsPerMeterY(dpi.height() * kInchesPerMetre);
    QPainter painter(&device);
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The overlay keeps the tile's widget coordinates.
    painter.translate(-area.topLeft());
    paint(painter);
    painter.end();
    entry.target->release();
    unsettled_.push_back(index);
}

void TileOverlayCache::settle()
{
    for (const int index : unsettled_) {
        if (size_t(index) >= entries_.size() || !entries_[size_t(index)])
            continue;
        Entry &entry = *entries_[size_t(index)];
        if (!entry.target)
            continue;
        findParts(entry.target->toImage(true), &entry.parts);
        copyShown(entry);
    }
    unsettled_.clear();
}

void TileOverlayCache::copyShown(Entry &entry)
{
    QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
    const QSize size = entry.target->size();
    if (!entry.shown) {
        gl->glGenTextures(1, &entry.shown);
        gl->glBindTexture(GL_TEXTURE_2D, entry.shown);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        gl->glBindTexture(GL_TEXTURE_2D, entry.shown);
    }
    entry.target->bind();
    gl->glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, size.width(), size.height(), 0);
    entry.target->release();
    gl->glBindTexture(GL_TEXTURE_2D, 0);
}

// Bands of kBandRows rows are searched for runs of drawn columns; each run
// keeps only the rows it draws on, and a run below one of the same columns
// that it touches extends it. A tile's frame is then four thin parts, not two
// pieces per band and two full bands, and the blending stays on the drawn
// pixels.
void TileOverlayCache::findParts(const QImage &read, std::vector<QRect> *parts)
{
    parts->clear();
    const QImage image = read.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    const int height = image.height();
    std::vector<size_t> above; // parts that reach the current band's top
    std::vector<size_t> reaching;
    for (int top = 0; top < height; top += kBandRows) {
        const int rows = std::min(kBandRows, height - top);
        used_.assign(size_t(width), false);
        for (int y = top; y < top + rows; ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                if (qAlpha(line[x]))
                    used_[size_t(x)] = true;
            }
        }
        reaching.clear();
        int x = 0;
        while (x < width) {
            if (!used_[size_t(x)]) {
                ++x;
                continue;
            }
            const int start = x;
            int last = x;
            while (x < width && x - last < kJoinGap) {
                if (used_[size_t(x)])
                    last = x;
                ++x;
            }
            x = last + 1;
            const QRect run = drawnRows(image, start, last, top, rows);
            // Only a run that starts at the band's top can continue a part.
            const auto joined =
                run.top() != top ? above.end()
                                 : std::find_if(above.begin(), above.end(), [&](size_t i) {
                                       const QRect &p = (*parts)[i];
                                       return p.left() == run.left() && p.width() == run.width();
                                   });
            if (joined != above.end()) {
                (*parts)[*joined].setBottom(run.bottom());
                if (run.bottom() == top + rows - 1)
                    reaching.push_back(*joined);
                continue;
            }
            parts->push_back(run);
            if (run.bottom() == top + rows - 1)
                reaching.push_back(parts->size() - 1);
        }
        above.swap(reaching);
    }
}

QRect TileOverlayCache::drawnRows(const QImage &image, int left, int right, int top, int rows)
{
    int first = -1;
    int lastRow = -1;
    for (int y = top; y < top + rows; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = left; x <= right; ++x) {
            if (qAlpha(line[x])) {
                if (first < 0)
                    first = y;
                lastRow = y;
                break;
            }
        }
    }
    return QRect(QPoint(left, first), QPoint(right, lastRow));
}

GLuint TileOverlayCache::texture(int index) const
{
    if (index < 0 || size_t(index) >= entries_.size() || !entries_[size_t(index)] ||
        !entries_[size_t(index)]->target)
        return 0;
    return entries_[size_t(index)]->shown;
}

const std::vector<QRect> &TileOverlayCache::parts(int index) const
{
    static const std::vector<QRect> none;
    if (index < 0 || size_t(index) >= entries_.size() || !entries_[size_t(index)])
        return none;
    return entries_[size_t(index)]->parts;
}

void TileOverlayCache::clear()
{
    entries_.clear();
    unsettled_.clear();
}
