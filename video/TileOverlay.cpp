// Paints the overlay of one video grid tile: texts, badges and the frame
// (the tile bar: TileOverlayBar.cpp).

#include "video/TileOverlay.h"

#include "core/Theme.h"
#include "video/GridCommon.h"
#include "video/StreamDecoder.h"
#include "video/TileOverlayStyle.h"
#include "video/TileStatus.h"

#include <QColor>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

using GridCommon::kHintMinHeight;
using GridCommon::kPlaybackEndedState;
using GridCommon::kPlayingState;
using GridCommon::kStoppedState;
using GridCommon::now;
using namespace TileOverlayStyle;

namespace {

// Overlay: fonts by tile height.
constexpr int kSmallFontBelowHeight = 160;
constexpr int kLargeFontFromHeight = 300;
constexpr qreal kSmallFontPt = 7.5;
constexpr qreal kMediumFontPt = 8.5;
constexpr qreal kLargeFontPt = 9.0;

// Overlay: the "drop a camera here" hint of an empty tile.
const QColor kHintColor(0x46, 0x4a, 0x52);
const QColor kHintTextColor(0x55, 0x5a, 0x64);
constexpr qreal kHintPenWidth = 1.5;
constexpr int kHintSmallMaxHeight = 95; // up to here the circle scales with the tile
constexpr int kHintRadiusDivisor = 6;
constexpr int kHintRadius = 16;
constexpr int kHintTextMinHeight = 111; // from here the hint moves up and gets its text
constexpr int kHintLift = 8;
constexpr int kHintTextGap = 4;
constexpr int kHintTextExtra = 2;

// Overlay: pills.
constexpr int kPillAlpha = 140;
constexpr int kPillMargin = 4;
constexpr int kPillPadding = 6;
constexpr int kEdgeGap = 5;
const QColor kTitleColor(0xeb, 0xeb, 0xeb);

// Overlay: the lock of a channel the user may not see.
const QColor kLockColor(0x55, 0x5a, 0x64);
constexpr int kLockMinHeight = 41;
constexpr int kLockFixedHeight = 110; // from here the icon keeps its size
constexpr int kLockSizeDivisor = 5;
constexpr int kLockIcon = 22;
constexpr int kLockLift = 8;

// Overlay: the title pill.
constexpr int kTitleSoundWidth = 16;
constexpr int kTitleReserve = 104;
constexpr int kTitleExtra = 22;
constexpr qreal kTitleDotX = 12.5;
constexpr qreal kTitleDotRadius = 3.2;
constexpr int kTitleTextX = 20;
constexpr int kTitleSoundPad = 4;
constexpr int kTitleSoundMax = 14;
constexpr int kTitleSoundGap = 3;
constexpr int kTitleBadgeGap = 4; // between the pill and the recording marks
constexpr int kTitleMinLetters = 4; // a shortened title keeps at least these before "…"
const QChar kEllipsis(0x2026);

// Overlay: the manual recording badge and the service's recording dot.
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kBlinkMs = 600;
constexpr int kRecBadgeExtra = 24;
constexpr int kRecBadgeAlpha = 150;
constexpr qreal kRecDotX = 8.5;
constexpr qreal kRecDotRadius = 3.6;
constexpr int kRecTextX = 15;
constexpr qreal kRecDotBadge = 2 * kRecDotX; // the badge's width around its dot alone
const QString kRecWord = QStringLiteral("REC");
const QColor kRecDotDim(0x78, 0x1e, 0x19);
const QColor kRecDotLit(0xf0, 0x3c, 0x32);
const QColor kRecTextColor(0xff, 0x78, 0x6e);
constexpr int kManualLabelMinHeight = 141;
constexpr int kManualLabelMinWidth = 221;
constexpr int kManualLabelGap = 14;
constexpr int kManualLabelPad = 10;
constexpr int kManualLabelAlpha = 120;
const QColor kManualLabelColor(0xe6, 0xe6, 0xe6);
constexpr qreal kServiceDotX = 12.5;
constexpr qreal kServiceDotY = 8.5;
constexpr qreal kServiceDotRadius = 5.5;
constexpr qreal kServiceDotPen = 1.5;
constexpr int kServiceDotOutlineAlpha = 160;

// Overlay: the disk-health badge.
constexpr int kDiskBadgeLeft = 4;
constexpr int kDiskBadgeRight = 27;
constexpr int kDiskBadgeTop = 26;
constexpr int kDiskBadgeBottom = 5;
constexpr int kDiskBadgeAlpha = 160;
constexpr int kDiskIconX = 7;
constexpr int kDiskIconY = 24;
constexpr int kDiskIcon = 18;
const QColor kDiskWarnColor(0xf5, 0xb9, 0x32);
const QColor kDiskFaultColor(0xf0, 0x46, 0x3c);

// Overlay: the stream information line.
constexpr int kInfoMinHeight = 71;
constexpr int kInfoReserve = 16;
constexpr int kInfoExtra = 14;
constexpr int kInfoLift = 9;
const QColor kInfoColor(0xbe, 0xc8, 0xd2);

// Overlay: centre texts and the pause mark.
const QColor kStatusColor(0x96, 0x9b, 0xa5);
constexpr int kStatusMargin = 8;
constexpr int kStatusGap = 4;
constexpr int kPauseLargeFrom = 191;
constexpr int kPauseSize = 48;
constexpr int kPauseDivisor = 4;
constexpr int kPauseAlpha = 120;
constexpr qreal kPauseBar1X = 0.34;
constexpr qreal kPauseBar2X = 0.55;
constexpr qreal kPauseBarY = 0.3;
constexpr qreal kPauseBarW = 0.11;
constexpr qreal kPauseBarH = 0.4;

// Overlay: toasts.
constexpr int kToastMinHeight = 61;
constexpr int kToastReserve = 20;
constexpr int kToastPadX = 24;
constexpr int kToastPadY = 10;
constexpr int kToastAboveInfo = 16;
constexpr int kToastAboveEdge = 10;
const QColor kToastBack(0x14, 0x18, 0x1e, 220);
const QColor kToastText(0xeb, 0xf0, 0xf5);

// Overlay: frame highlights.
const QColor kDropColor(0x50, 0xc8, 0x78);
constexpr int kDropPenWidth = 3;
const QColor kRecFrameColor(0xdc, 0x3c, 0x32);
constexpr int kRecFrameAlpha = 170;

// Below the tile bar.
constexpr int kBarGapBelow = 5; // items under the bar start at y1 + 32

// Overlay: every tile's frame and the selection.
const QColor kFrameColor(0x28, 0x28, 0x2e);
const QColor kSelectionColor(0x3c, 0x8c, 0xff);
constexpr int kSelectionPenWidth = 2;
// The frame and its highlights keep to this many pixels along the tile's edge.
constexpr int kFrameRing = 4;

// The title at its shortest: its first letters and "…", or the whole name
// when that is no longer.
QString shortestTitle(const QString &name)
{
    return name.size() <= kTitleMinLetters ? name : name.left(kTitleMinLetters) + kEllipsis;
}

// The width the title needs to keep its first letters, in the painter's font.
int shortestTitleWidth(const QPainter &painter, const QString &name)
{
    return TileOverlay::wholeWidth(painter, shortestTitle(name));
}

// The lines a text breaks into at words within width, its own line breaks kept.
QStringList wrappedLines(const QString &text, const QFont &font, QPaintDevice *device, int width)
{
    QStringList lines;
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    for (const QString &paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font, device);
        layout.setTextOption(option);
        layout.beginLayout();
        const int before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        if (lines.size() == before)
            lines.append(QString());
    }
    return lines;
}

// The line shortened to width with "…" right after its last word kept.
QString withEllipsis(const QFontMetrics &metrics, const QString &line, int width)
{
    const auto bare = [](QString text) {
        while (!text.isEmpty() && (text.back().isSpace() || text.back() == QLatin1Char('.')))
            text.chop(1);
        return text;
    };
    const QString elided = metrics.elidedText(bare(line) + kEllipsis, Qt::ElideRight, width);
    return elided.endsWith(kEllipsis) ? bare(elided.chopped(1)) + kEllipsis : elided;
}

// Whole seconds of a recording that has written its first frame.
qint64 recordSeconds(const VideoGrid::Tile &tile, qint64 now)
{
    const qint64 elapsed = now - tile.recordDecoder->recordStartMs.load();
    return elapsed < kMsPerSecond ? 0 : elapsed / kMsPerSecond;
}

} // namespace

void TileOverlay::paint(QPainter &painter, OverlayChanges *changing)
{
    clip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF();
    const Tile &tile = facts.tile;
    const QRect &r = facts.rect;
    const CameraInfo &camera = facts.camera;
    const bool hasChannel = facts.hasChannel;
    const bool locked = facts.locked;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    QFont font = painter.font();
    const int height = r.height();
    font.setPointSizeF(height < kSmallFontBelowHeight   ? kSmallFontPt
                       : height >= kLargeFontFromHeight ? kLargeFontPt
                                                        : kMediumFontPt);
    painter.setFont(font);
    OverlayChanges drawn;
    if (locked) {
        drawLock(painter, r);
    } else if (!hasChannel) {
        drawEmptyHint(painter, r);
    } else {
        int top = r.top() + kBarHeight + kBarGapBelow;
        int titleH = 0;
        if (facts.barShown) {
            drawBar(painter, r, camera);
            painter.setFont(font);
        } else {
            drawTitle(painter, tile, r, camera);
            top = r.top() + kPillMargin;
            titleH = painter.fontMetrics().height() + kPillPadding;
        }
        drawn.badge = drawRecordMarks(painter, tile, r, top);
        drawDiskBadge(painter, tile, r);
        drawn.rates = drawInfoLine(painter, tile, r);
        drawCentre(painter, tile, r, camera, top + titleH);
        drawToast(painter, tile, r);
    }
    drawFrame(painter, r);
    painter.restore();
    if (changing)
        *changing = drawn;
}

bool TileOverlay::shows(const QRectF &rect) const
{
    return clip.isNull() || clip.intersects(rect);
}

bool TileOverlay::Look::operator==(const Look &o) const
{
    return sameUntimed(o) && recordSecond == o.recordSecond && blinkOdd == o.blinkOdd;
}

bool TileOverlay::Look::sameUntimed(const Look &o) const
{
    return sameSteady(o) && fps == o.fps && kbps == o.kbps;
}

bool TileOverlay::Look::sameSteady(const Look &o) const
{
    return size == o.size && hasChannel == o.hasChannel && locked == o.locked &&
           barShown == o.barShown && hoverButton == o.hoverButton && maximized == o.maximized &&
           selected == o.selected && dropTarget == o.dropTarget && archive == o.archive &&
           paused == o.paused && showInfo == o.showInfo && noAddress == o.noAddress &&
           decoder == o.decoder && isMain == o.isMain && state == o.state &&
           failures == o.failures && frameWidth == o.frameWidth && frameHeight == o.frameHeight &&
           audio == o.audio && recording == o.recording && recordWaits == o.recordWaits &&
           recordStopped == o.recordStopped && serviceRecords == o.serviceRecords &&
           diskLevel == o.diskLevel && name == o.name && host == o.host && status == o.status &&
           codec == o.codec && toast == o.toast && font == o.font;
}

void TileOverlay::look(const QFont &font, Look *out) const
{
    // Mirrors what paint and its steps read; a value that cannot show stays
    // at its default, so that it changes nothing.
    const Tile &tile = facts.tile;
    Look &l = *out;
    if (l.font != font)
        l.font = font;
    l.size = facts.rect.size();
    l.hasChannel = facts.hasChannel;
    l.locked = facts.locked;
    l.selected = facts.selected;
    l.dropTarget = facts.dropTarget;
    l.recording = bool(tile.recordDecoder);
    const bool shown = facts.hasChannel && !facts.locked;
    const StreamDecoder *decoder = shown ? tile.decoder.get() : nullptr;
    l.barShown = shown && facts.barShown;
    l.hoverButton = l.barShown ? facts.hoverButton : VideoGrid::NoBtn;
    l.host = l.barShown ? facts.host : QString();
    l.maximized = l.barShown && facts.maximized;
    l.archive = shown && facts.archive;
    l.paused = shown && facts.paused;
    l.showInfo = shown && facts.showInfo;
    l.name = shown ? facts.camera.name : QString();
    l.noAddress = shown && facts.camera.mainUrl.isEmpty();
    l.decoder = decoder != nullptr;
    l.isMain = shown && tile.isMain;
    l.audio = shown && tile.audio;
    l.state = decoder ? decoder->state.load() : 0;
    l.failures = decoder && decoder->failures.load() > 0 ? 1 : 0;
    const int width = shown ? tile.picture.frameWidth : 0;
    // The bar tells the picture's size; elsewhere only whether one was shown counts.
    l.frameWidth = l.barShown ? width : std::min(width, 1);
    l.frameHeight = l.barShown ? tile.picture.frameHeight : 0;
    const bool statusShown = l.showInfo || !(l.state == kPlayingState && width > 0);
    l.status = decoder && statusShown ? decoder->statusText() : QString();
    l.codec = decoder && l.barShown ? decoder->codecInfo() : QString();
    l.fps = decoder && l.showInfo ? decoder->fps.load() : 0;
    l.kbps = decoder && (l.showInfo || l.barShown) ? decoder->kbps.load() : 0;
    const qint64 time = now();
    l.recordSecond = 0;
    l.blinkOdd = false;
    l.recordWaits = shown && recordWaits(tile);
    l.recordStopped = shown && recordStopped(tile);
    if (shown && tile.recordDecoder && !l.recordWaits) {
        l.recordSecond = recordSeconds(tile, time);
        l.blinkOdd = (time / kBlinkMs) % 2;
    }
    l.serviceRecords = shown && !tile.recordDecoder && !facts.archive &&
                       TileStatus::serviceRecords(tile.camId);
    l.diskLevel = shown ? TileStatus::disk(tile.camId).level : 0;
    l.toast = shown && !tile.toast.isEmpty() && time < tile.toastUntil ? tile.toast : QString();
}

void TileOverlay::drawLock(QPainter &painter, const QRect &r) const
{
    const int height = r.height();
    if (height < kLockMinHeight)
        return;
    const int cx = (r.left() + r.right()) / 2;
    const int cy = (r.top() + r.bottom()) / 2;
    if (height < kLockFixedHeight) {
        const int side = height / kLockSizeDivisor;
        const int half = height / (2 * kLockSizeDivisor);
        Theme::paintIcon(painter, QStringLiteral("lock"), kLockColor,
                         QRectF(cx - half, cy - half, side, side));
        return;
    }
    const int lift = height > kLockFixedHeight ? kLockLift : 0;
    Theme::paintIcon(painter, QStringLiteral("lock"), kLockColor,
                     QRectF(cx - kLockIcon / 2, cy - lift - kLockIcon / 2, kLockIcon, kLockIcon));
    if (height == kLockFixedHeight)
        return;
    const int fh = painter.fontMetrics().height();
    painter.setPen(kLockColor);
    painter.drawText(QRect(r.left(), cy - lift + kLockIcon / 2 + kHintTextGap, r.width(),
                           fh + kHintTextExtra),
                     Qt::AlignCenter, tr("Нет доступа"));
}

void TileOverlay::drawTitle(QPainter &painter, const Tile &tile, const QRect &r,
                            const CameraInfo &camera) const
{
    const int state = tile.decoder ? tile.decoder->state.load() : 0;
    const QFontMetrics fm = painter.fontMetrics();
    const int fh = fm.height();
    if (!shows(QRectF(r.left(), r.top(), r.width(), kPillMargin + fh + kPillPadding + 1)))
        return;
    const int soundW = tile.audio ? kTitleSoundWidth : 0;
    // Its first letters at least, on a narrow tile too.
    int titleWidth =
        std::max(r.width() - kTitleReserve - soundW, shortestTitleWidth(painter, camera.name));
    titleWidth = std::min(titleWidth, r.width() - 2 * kPillMargin - kTitleExtra - soundW);
    // The recording badge and its label share the pill's band: the title
    // ends before whichever of them is drawn, which shortens first.
    if (tile.recordDecoder) {
        const qreal marksLeft = recordBadge(painter, tile, r, r.top() + kPillMargin).left();
        const int room =
            int(marksLeft) - kTitleBadgeGap - (r.left() + kPillMargin + kTitleExtra) - soundW;
        titleWidth = std::min(titleWidth, room);
    }
    const QString title = fm.elidedText(camera.name, Qt::ElideRight, std::max(titleWidth, 0));
    const int advance = fm.horizontalAdvance(title);
    const QRectF pill(r.left() + kPillMargin, r.top() + kPillMargin,
                      advance + kTitleExtra + soundW, fh + kPillPadding);
    if (!shows(pill.adjusted(-1, -1, 1, 1)))
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kPillAlpha));
    painter.drawRoundedRect(pill, kRadius, kRadius);
    painter.setBrush(state == kPlayingState ? kPlayingColor
                     : state == 0           ? kConnectingColor
                                            : kFailedColor);
    painter.drawEllipse(QPointF(r.left() + kTitleDotX, pill.center().y() + kHalfPixel),
                        kTitleDotRadius, kTitleDotRadius);
    painter.setPen(kTitleColor);
    painter.drawText(QRectF(QPointF(r.left() + kTitleTextX, pill.top()),
                            QPointF(pill.right() - soundW, pill.bottom())),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    if (tile.audio) {
        const int q = std::min(fh + kTitleSoundPad, kTitleSoundMax);
        Theme::paintIcon(painter, QStringLiteral("sound"), kSoundOnColor,
                         QRectF(pill.right() - q - kTitleSoundGap,
                                pill.center().y() - q / 2.0 + kHalfPixel, q, q));
    }
}

qreal TileOverlay::marksLeftLimit(const QPainter &painter, const Tile &tile, const QRect &r) const
{
    if (facts.barShown)
        return r.left() + kPillMargin;
    const int soundW = tile.audio ? kTitleSoundWidth : 0;
    return r.left() + kPillMargin + kTitleExtra + soundW +
           shortestTitleWidth(painter, facts.camera.name) + kTitleBadgeGap;
}

TileOverlay::RecordBadge TileOverlay::recordBadge(const QPainter &painter, const Tile &tile,
                                                  const QRect &r, int top) const
{
    const qreal limit = marksLeftLimit(painter, tile, r);
    RecordBadge marks;
    for (const BadgeForm form :
         {BadgeForm::Full, BadgeForm::Short, BadgeForm::Mark, BadgeForm::Dot}) {
        marks = badgeOfForm(painter, tile, r, top, form);
        if (marks.left() >= limit)
            break;
    }
    return marks;
}

TileOverlay::RecordBadge TileOverlay::badgeOfForm(const QPainter &painter, const Tile &tile,
                                                  const QRect &r, int top, BadgeForm form) const
{
    RecordBadge marks;
    // Without its label the badge still tells a stopped stream, which needs
    // the operator, but not the wait for a first frame.
    const bool textWithoutLabel = !recordWaits(tile) || recordStopped(tile);
    if (form == BadgeForm::Full || (form == BadgeForm::Short && textWithoutLabel))
        marks.text = recordBadgeText(tile, now());
    else if (form != BadgeForm::Dot)
        marks.text = kRecWord;
    marks.bold = painter.font();
    marks.bold.setWeight(kBoldWeight);
    // Measured on the painter's device, as the texts are drawn there.
    const QFontMetrics fmB(marks.bold, painter.device());
    const qreal left = marks.text.isEmpty()
                           ? r.right() - kEdgeGap - kRecDotBadge
                           : r.right() - fmB.horizontalAdvance(marks.text) - kRecBadgeExtra;
    marks.badge = QRectF(QPointF(left, top),
                         QPointF(r.right() - kEdgeGap, top + fmB.height() + kPillPadding));
    if (form == BadgeForm::Full && r.height() >= kManualLabelMinHeight &&
        r.width() >= kManualLabelMinWidth) {
        marks.label = recordLabelText();
        const int advance2 =
            QFontMetrics(painter.font(), painter.device()).horizontalAdvance(marks.label);
        marks.labelBox = QRectF(marks.badge.left() - advance2 - kManualLabelGap, marks.badge.top(),
                                advance2 + kManualLabelPad, marks.badge.height());
    }
    return marks;
}

QRect TileOverlay::drawRecordMarks(QPainter &painter, const Tile &tile, const QRect &r,
                                   int top) const
{
    const qint64 time = now();
    if (tile.recordDecoder) {
        // Until its first frame the recording holds nothing: no time, and a
        // dot that does not blink.
        const bool waits = recordWaits(tile);
        const RecordBadge marks = recordBadge(painter, tile, r, top);
        const QRectF &badge = marks.badge;
        const QFont regular = painter.font();
        if (shows(badge.adjusted(-1, -1, 1, 1))) {
            painter.setFont(marks.bold);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, kRecBadgeAlpha));
            painter.drawRoundedRect(badge, kRadius, kRadius);
            painter.setBrush(waits || (time / kBlinkMs) % 2 ? kRecDotDim : kRecDotLit);
            painter.drawEllipse(QPointF(badge.left() + kRecDotX, badge.center().y() + kHalfPixel),
                                kRecDotRadius, kRecDotRadius);
            painter.setPen(waits ? kConnectingColor : kRecTextColor);
            if (!marks.text.isEmpty())
                painter.drawText(
                    QRectF(QPointF(badge.left() + kRecTextX, badge.top()), badge.bottomRight()),
                    Qt::AlignLeft | Qt::AlignVCenter, marks.text);
            painter.setFont(regular);
        }
        if (!marks.label.isEmpty() && shows(marks.labelBox.adjusted(-1, -1, 1, 1))) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, kManualLabelAlpha));
            painter.drawRoundedRect(marks.labelBox, kRadius, kRadius);
            painter.setPen(kManualLabelColor);
            painter.drawText(marks.labelBox, Qt::AlignCenter, marks.label);
        }
        return badge.toAlignedRect();
    }
    if (facts.archive || !TileStatus::serviceRecords(tile.camId))
        return QRect();
    painter.setPen(QPen(QColor(0, 0, 0, kServiceDotOutlineAlpha), kServiceDotPen));
    painter.setBrush(kRecDotLit);
    painter.drawEllipse(QPointF(r.right() - kServiceDotX, top + kServiceDotY), kServiceDotRadius,
                        kServiceDotRadius);
    return QRect();
}

bool TileOverlay::recordWaits(const Tile &tile)
{
    return tile.recordDecoder &&
           (tile.recordDecoder->recordStartMs.load() <= 0 || recordStopped(tile));
}

bool TileOverlay::recordStopped(const Tile &tile)
{
    return tile.recordDecoder && tile.recordDecoder->state.load() == kStoppedState;
}

QString TileOverlay::recordBadgeText(const Tile &tile, qint64 now)
{
    if (recordStopped(tile))
        return tr("поток остановлен");
    if (recordWaits(tile))
        return tr("ожидание потока");
    const qint64 seconds = recordSeconds(tile, now);
    return QStringLiteral("%1 %2:%3:%4")
        .arg(kRecWord)
        .arg(seconds / kSecondsPerHour, 2, 10, QLatin1Char('0'))
        .arg((seconds / kSecondsPerMinute) % kSecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(seconds % kSecondsPerMinute, 2, 10, QLatin1Char('0'));
}

QString TileOverlay::recordLabelText()
{
    return tr("Ручная запись");
}

int TileOverlay::wholeWidth(const QPainter &painter, const QString &text)
{
    const QFontMetricsF metrics(painter.font(), painter.device());
    return int(std::ceil(metrics.horizontalAdvance(text)));
}

QString TileOverlay::fittedText(const QString &text, const QFont &font, QPaintDevice *device,
                                const QSize &box)
{
    const QFontMetrics metrics(font, device);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    const auto fits = [&](const QString &candidate) {
        return metrics.boundingRect(QRect(QPoint(), box), flags, candidate).height() <=
               box.height();
    };
    if (fits(text))
        return text;
    // A text cut off by the tile's edge would end mid-word, with nothing to
    // tell that it goes on: the lines that fit, the last one ending in "…".
    const QStringList lines = wrappedLines(text, font, device, box.width());
    for (int kept = lines.size() - 1; kept >= 1; --kept) {
        QStringList head = lines.mid(0, kept);
        head.last() = withEllipsis(metrics, head.last(), box.width());
        const QString shown = head.join(QLatin1Char('\n'));
        if (kept == 1 || fits(shown))
            return shown;
    }
    return text; // one line, and the box is lower than it: as it is
}

void TileOverlay::drawDiskBadge(QPainter &painter, const Tile &tile, const QRect &r) const
{
    const int level = TileStatus::disk(tile.camId).level;
    if (level <= 0 || r.height() < kHintMinHeight ||
        !shows(QRectF(diskBadgeRect(r)).adjusted(-1, -1, 1, 1)))
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kDiskBadgeAlpha));
    painter.drawRoundedRect(QRectF(diskBadgeRect(r)), kRadius, kRadius);
    Theme::paintIcon(painter, QStringLiteral("hdd"), level == 1 ? kDiskWarnColor : kDiskFaultColor,
                     QRectF(r.left() + kDiskIconX, r.bottom() - kDiskIconY, kDiskIcon, kDiskIcon));
}

QRect TileOverlay::drawInfoLine(QPainter &painter, const Tile &tile, const QRect &r) const
{
    if (!facts.showInfo || !tile.decoder || r.height() < kInfoMinHeight)
        return QRect();
    const StreamDecoder &decoder = *tile.decoder;
    const QString text = QStringLiteral("%1 · %2 · %3 к/с · %4 kbps")
                             .arg(tile.isMain ? tr("осн") : tr("доп"), decoder.statusText())
                             .arg(decoder.fps.load(), 0, 'f', 0)
                             .arg(decoder.kbps.load());
    const QFontMetrics fm = painter.fontMetrics();
    const QString shown = fm.elidedText(text, Qt::ElideLeft, r.width() - kInfoReserve);
    const int advance = fm.horizontalAdvance(shown);
    const QRectF pill(QPointF(r.right() - advance - kInfoExtra, r.bottom() - fm.height() - kInfoLift),
                      QPointF(r.right() - kEdgeGap, r.bottom() - kEdgeGap));
    if (!shows(pill.adjusted(-1, -1, 1, 1)))
        return pill.toAlignedRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kPillAlpha));
    painter.drawRoundedRect(pill, kRadius, kRadius);
    painter.setPen(kInfoColor);
    painter.drawText(pill, Qt::AlignCenter, shown);
    return pill.toAlignedRect();
}

void TileOverlay::drawCentre(QPainter &painter, const Tile &tile, const QRect &r,
                             const CameraInfo &camera, int textTop) const
{
    const int cx = (r.left() + r.right()) / 2;
    const int cy = (r.top() + r.bottom()) / 2;
    if (facts.archive && facts.paused) {
        const int m = std::min(r.width(), r.height());
        const bool large = m > kPauseLargeFrom;
        const qreal h = large ? kPauseSize : m / kPauseDivisor;
        const QRectF circle(large ? cx - kPauseSize / 2 : cx - m / (2 * kPauseDivisor),
                            large ? cy - kPauseSize / 2 : cy - m / (2 * kPauseDivisor), h, h);
        if (!shows(circle.adjusted(-1, -1, 1, 1)))
            return;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, kPauseAlpha));
        painter.drawEllipse(circle);
        painter.setBrush(kTitleColor);
        for (const qreal x : {kPauseBar1X, kPauseBar2X})
            painter.drawRect(QRectF(circle.left() + x * h, circle.top() + kPauseBarY * h,
                                    kPauseBarW * h, kPauseBarH * h));
        return;
    }
    const int state = tile.decoder ? tile.decoder->state.load() : 0;
    const int w = tile.picture.frameWidth;
    if (state == kPlayingState && w > 0)
        return;
    const QString text = centreText(tile, camera, state);
    // Amber marks a picture that was shown and is gone; every other text is grey.
    painter.setPen(w > 0 ? kConnectingColor : kStatusColor);
    const QRect box(QPoint(r.left() + kStatusMargin, textTop + kStatusGap),
                    QPoint(r.right() - kStatusMargin, r.bottom() - kStatusMargin));
    painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap,
                     fittedText(text, painter.font(), painter.device(), box.size()));
}

QString TileOverlay::centreText(const Tile &tile, const CameraInfo &camera, int state) const
{
    // A decoder that gave up tells why and how to try again, over a picture
    // it showed too: nothing is reconnecting any more.
    if (state == kStoppedState)
        return tile.decoder->statusText();
    if (tile.picture.frameWidth > 0)
        return state == kPlaybackEndedState ? tr("Конец записи")
                                            : tr("Нет сигнала — переподключение");
    if (!tile.decoder) {
        if (!facts.archive && camera.mainUrl.isEmpty())
            return tr("Нет адреса потока: устройство не определено (ONVIF не ответил).\n"
                      "Изменить устройство → «Определить» или выберите производителя.");
        return tr("Подключение…");
    }
    const QString status = tile.decoder->statusText();
    if (state != 0)
        return status;
    if (tile.decoder->failures.load() > 0)
        return status + QLatin1Char('\n') + tr("Повторное подключение…");
    return status.isEmpty() ? tr("Подключение…") : tr("Подключение…") + QLatin1Char('\n') + status;
}

void TileOverlay::drawToast(QPainter &painter, const Tile &tile, const QRect &r) const
{
    if (tile.toast.isEmpty() || now() >= tile.toastUntil || r.height() < kToastMinHeight)
        return;
    const QFontMetrics fm = painter.fontMetrics();
    const int height = fm.height() + kToastPadY;
    const int lift = facts.showInfo ? fm.height() + kToastAboveInfo : kToastAboveEdge;
    if (!shows(QRectF(r.left(), r.bottom() - lift - height - 1, r.width(), height + 2)))
        return;
    const QString text = fm.elidedText(tile.toast, Qt::ElideRight, r.width() - kToastReserve);
    const int width = fm.horizontalAdvance(text) + kToastPadX;
    const int left = r.left() + (r.width() - width) / 2;
    const QRectF pill(left, r.bottom() - lift - height, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kToastBack);
    painter.drawRoundedRect(pill, height / 2.0, height / 2.0);
    painter.setPen(kToastText);
    painter.drawText(pill, Qt::AlignCenter, text);
}

// ------------------------------------------------------------------ tile bar

QRect TileOverlay::diskBadgeRect(const QRect &r)
{
    return QRect(QPoint(r.left() + kDiskBadgeLeft, r.bottom() - kDiskBadgeTop),
                 QPoint(r.left() + kDiskBadgeRight, r.bottom() - kDiskBadgeBottom));
}

void TileOverlay::drawEmptyHint(QPainter &painter, const QRect &r) const
{
    const int height = r.height();
    if (height < kHintMinHeight)
        return;
    const int radius = height <= kHintSmallMaxHeight ? height / kHintRadiusDivisor : kHintRadius;
    const int lift = height >= kHintTextMinHeight ? kHintLift : 0;
    const int cx = (r.left() + r.right()) / 2;
    const int cy = (r.top() + r.bottom()) / 2 - lift;
    painter.setPen(QPen(kHintColor, kHintPenWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(
        QRect(QPoint(cx - radius, cy - radius), QPoint(cx + radius - 1, cy + radius - 1)));
    const int arm = radius / 2;
    painter.drawLine(QPoint(cx - arm, cy), QPoint(cx + arm, cy));
    painter.drawLine(QPoint(cx, cy - arm), QPoint(cx, cy + arm));
    if (height < kHintTextMinHeight)
        return;
    const int textHeight = painter.fontMetrics().height() + kHintTextExtra;
    painter.setPen(kHintTextColor);
    painter.drawText(QRect(r.left(), cy + radius + kHintTextGap, r.width(), textHeight),
                     Qt::AlignCenter, tr("Перетащите камеру"));
}

void TileOverlay::drawFrame(QPainter &painter, const QRect &r) const
{
    if (!clip.isNull() &&
        QRectF(r).adjusted(kFrameRing, kFrameRing, -kFrameRing, -kFrameRing).contains(clip))
        return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(kFrameColor, 1));
    painter.drawRect(QRect(r.topLeft(), QPoint(r.right() - 1, r.bottom() - 1)));
    const Tile &tile = facts.tile;
    QPen pen;
    if (facts.dropTarget) {
        pen = QPen(kDropColor, kDropPenWidth);
    } else if (tile.recordDecoder && facts.hasChannel) {
        QColor colour = kRecFrameColor;
        if (!facts.selected)
            colour.setAlpha(kRecFrameAlpha);
        pen = QPen(colour, kSelectionPenWidth);
    } else if (facts.selected) {
        pen = QPen(kSelectionColor, kSelectionPenWidth);
    } else {
        return;
    }
    painter.setPen(pen);
    painter.drawRect(
        QRect(QPoint(r.left() + 1, r.top() + 1), QPoint(r.right() - 2, r.bottom() - 2)));
}
