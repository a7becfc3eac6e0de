#pragma once

#include "core/CameraInfo.h"
#include "video/OverlayChanges.h"
#include "video/VideoGrid.h"

#include <QCoreApplication>
#include <QFont>
#include <QPair>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

class QPaintDevice;
class QPainter;

// Paints what the video wall shows over one tile's picture: the title pill or
// the tile bar, the recording marks, the disk badge, the stream information
// line, the centre texts, the toast, and the frame with its highlights. Also
// holds the bar's layout and tool tips, so that painting and the mouse agree
// on them. The grid makes one for a tile and a paint from what it knows of
// the tile (Facts). GUI thread only.
class TileOverlay {
    // The texts are the grid's and keep its translation context.
    Q_DECLARE_TR_FUNCTIONS(VideoGrid)

public:
    using Tile = VideoGrid::Tile;
    using BarBtn = VideoGrid::BarBtn;
    using BarButtons = QVector<QPair<BarBtn, QRect>>;

    // The grid's state around the tile being painted.
    struct Facts {
        Facts(const Tile &tile, const QRect &rect) : tile(tile), rect(rect) {}

        const Tile &tile;
        QRect rect;              // the tile in widget pixels
        bool hasChannel = false; // the tile names a channel of the registry, in camera
        CameraInfo camera;
        bool locked = false;   // the user may not see the channel
        bool barShown = false; // the tile bar replaces the title pill
        BarButtons buttons;    // the bar's buttons while it is shown
        BarBtn hoverButton = VideoGrid::NoBtn;
        QString host;           // the device's address, shown on the bar
        bool maximized = false; // the tile is the maximized one
        bool selected = false;
        bool dropTarget = false; // a drag is over the tile
        bool archive = false;
        bool paused = false;
        bool showInfo = false;
    };

    // Everything the overlay's pixels depend on, beyond the tile's place in
    // the widget: equal looks paint equal overlays, so a drawn overlay is
    // reused while its look holds. Timed elements enter by their steps only
    // (the recording time by the second, the blinking dot by its phase, a
    // toast by whether it is still up).
    struct Look {
        QFont font; // the painter's, before the overlay sizes it
        QSize size;
        bool hasChannel = false;
        bool locked = false;
        bool barShown = false;
        BarBtn hoverButton = VideoGrid::NoBtn;
        QString host;
        bool maximized = false;
        bool selected = false;
        bool dropTarget = false;
        bool archive = false;
        bool paused = false;
        bool showInfo = false;
        QString name;
        bool noAddress = false;
        bool decoder = false;
        bool isMain = false;
        int state = 0;
        int failures = 0;
        QString status;
        QString codec;
        double fps = 0;
        int kbps = 0;
        int frameWidth = 0;
        int frameHeight = 0;
        bool audio = false;
        bool recording = false;
        bool recordWaits = false;
        bool recordStopped = false;
        qint64 recordSecond = 0;
        bool blinkOdd = false;
        bool serviceRecords = false;
        int diskLevel = 0;
        QString toast;

        // Equal but for the timed marks: only the recording badge differs.
        bool sameUntimed(const Look &other) const;
        // Equal but for what changes by itself as time passes: the timed
        // marks and the stream's rates, new every statistics window.
        bool sameSteady(const Look &other) const;
        bool operator==(const Look &other) const;
        bool operator!=(const Look &other) const { return !(*this == other); }
    };

    explicit TileOverlay(const Facts &facts) : facts(facts) {}

    // What paint would draw now with this font on the painter; *look is
    // refilled in place, so that a steady tile allocates nothing.
    void look(const QFont &font, Look *look) const;

    // Draws everything over the tile; the painter's state is kept.
    // *changing, when given, gets where it changes by itself. Parts that lie
    // wholly outside the painter's clip are left out: they would set no pixel.
    void paint(QPainter &painter, OverlayChanges *changing = nullptr);

    // A tile of this rectangle is large enough for the bar.
    static bool barFits(const QRect &r);
    // The bar's buttons on a tile of this rectangle, from the right edge leftwards.
    static BarButtons barButtons(const QRect &r, bool archive);
    static QRect diskBadgeRect(const QRect &r);
    // Tool tip of a bar button; maximized: the tile is the maximized one.
    static QString barTip(const Tile &tile, BarBtn button, bool maximized, bool archive);

    // The manual recording's marks, for a tile that records: the badge's
    // text at time now ("REC 00:01:05", counted from the first frame
    // written, or what it waits for: its first frame, or a stream that
    // stopped reconnecting) and the label beside it.
    static bool recordWaits(const Tile &tile);
    static bool recordStopped(const Tile &tile);
    static QString recordBadgeText(const Tile &tile, qint64 now);
    static QString recordLabelText();

    // A centre text as it fits a box of that size when wrapped at words:
    // whole when it does, else the lines that fit, the last one shortened
    // with "…". On the font and device it is drawn with.
    static QString fittedText(const QString &text, const QFont &font, QPaintDevice *device,
                              const QSize &box);

    // The width a text needs in the painter's font to be drawn whole: its
    // advance rounded up, as eliding measures it unrounded.
    static int wholeWidth(const QPainter &painter, const QString &text);

private:
    // The manual recording's badge and its label: what they read and where
    // they lie, for their drawing and for the title that must end before them.
    struct RecordBadge {
        QString text; // "REC hh:mm:ss", "REC", what it waits for; empty: the dot alone
        QFont bold;   // the badge's font
        QRectF badge;
        QString label; // empty on a tile too small for it
        QRectF labelBox;

        qreal left() const { return label.isEmpty() ? badge.left() : labelBox.left(); }
    };
    // The badge's forms, fullest first: with its label and whole text; its
    // time or its stopped stream alone ("REC" while it waits for its first
    // frame); "REC"; the dot.
    enum class BadgeForm { Full, Short, Mark, Dot };
    // On a painter with the overlay's regular font; the tile records. The
    // fullest form that leaves the title its first letters, the dot when
    // none does.
    RecordBadge recordBadge(const QPainter &painter, const Tile &tile, const QRect &r,
                            int top) const;
    RecordBadge badgeOfForm(const QPainter &painter, const Tile &tile, const QRect &r, int top,
                            BadgeForm form) const;
    // The leftmost the recording marks may begin: after the title's
    // shortest form, or at the tile's margin below the bar.
    qreal marksLeftLimit(const QPainter &painter, const Tile &tile, const QRect &r) const;

    void drawBar(QPainter &painter, const QRect &r, const CameraInfo &camera) const;
    void drawEmptyHint(QPainter &painter, const QRect &r) const;
    void drawLock(QPainter &painter, const QRect &r) const;
    void drawTitle(QPainter &painter, const Tile &tile, const QRect &r,
                   const CameraInfo &camera) const;
    // Returns the recording badge's rectangle, empty without one.
    QRect drawRecordMarks(QPainter &painter, const Tile &tile, const QRect &r, int top) const;
    void drawDiskBadge(QPainter &painter, const Tile &tile, const QRect &r) const;
    // Returns the line's rectangle, empty without one.
    QRect drawInfoLine(QPainter &painter, const Tile &tile, const QRect &r) const;
    void drawCentre(QPainter &painter, const Tile &tile, const QRect &r, const CameraInfo &camera,
                    int top) const;
    // The centre's text for a tile not playing a picture; state is its decoder's.
    QString centreText(const Tile &tile, const CameraInfo &camera, int state) const;
    void drawToast(QPainter &painter, const Tile &tile, const QRect &r) const;
    void drawFrame(QPainter &painter, const QRect &r) const;
    // Painting within rect may set a pixel the clip lets through.
    bool shows(const QRectF &rect) const;

    const Facts &facts;
    QRectF clip; // the painter's clip while paint runs; null without one
};
