// The tile bar of the video grid's overlay: its buttons, their tool tips and
// its drawing, shown over a tile under the mouse.

#include "video/TileOverlay.h"

#include "core/Theme.h"
#include "video/GridCommon.h"
#include "video/StreamDecoder.h"
#include "video/TileOverlayStyle.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>

#include <algorithm>

using GridCommon::kPlayingState;
using namespace TileOverlayStyle;

namespace {

constexpr int kBarMinHeight = 70;
constexpr int kBarMinWidth = 120;
constexpr int kButtonSize = 24;
constexpr int kButtonTop = 2;
constexpr int kButtonFirstOffset = 27;
constexpr int kButtonStep = 25;
constexpr int kButtonMinLeft = 60;
constexpr int kIconInset = 4;
constexpr int kHoverAlpha = 40;
constexpr int kBarRed = 0x0a;
constexpr int kBarGreen = 0x0c;
constexpr int kBarBlue = 0x0f;
constexpr int kBarTopAlpha = 225;
constexpr int kBarBottomAlpha = 185;
const QColor kIconColor(0xcd, 0xd2, 0xda);
const QColor kCloseHoverColor(0xff, 0x78, 0x6e);
const QColor kRecIconColor(0xf0, 0x46, 0x3c);
constexpr int kBarTextGap = 6;
constexpr qreal kBarDotX = 10.5;
constexpr qreal kBarDotRadius = 3.4;
constexpr int kBarTitleX = 19;
constexpr int kTitleShareNum = 3; // the title takes at most three fifths of the free width
constexpr int kTitleShareDen = 5;
constexpr int kTitleShareFloor = 154;
constexpr int kTitleMinWidth = 30;
const QColor kBarTitleColor(0xf0, 0xf2, 0xf5);
const QColor kBarDetailsColor(0xa5, 0xac, 0xb6);
constexpr int kBarDetailsGap = 10;
constexpr int kBarDetailsMin = 30;

} // namespace

bool TileOverlay::barFits(const QRect &r)
{
    return r.height() >= kBarMinHeight && r.width() >= kBarMinWidth;
}

TileOverlay::BarButtons TileOverlay::barButtons(const QRect &r, bool archive)
{
    BarButtons buttons;
    int left = r.right() - kButtonFirstOffset;
    for (const BarBtn button : {VideoGrid::Close, VideoGrid::Maximize, VideoGrid::Stream,
                                VideoGrid::Sound, VideoGrid::Snapshot, VideoGrid::Record}) {
        if (button == VideoGrid::Stream && archive)
            continue;
        if (left < r.left() + kButtonMinLeft)
            break;
        buttons.append(qMakePair(button, QRect(left, r.top() + kButtonTop, kButtonSize, kButtonSize)));
        left -= kButtonStep;
    }
    return buttons;
}

QString TileOverlay::barTip(const Tile &tile, BarBtn button, bool maximized, bool archive)
{
    switch (button) {
    case VideoGrid::Close:
        return tr("Закрыть видео");
    case VideoGrid::Maximize:
        return maximized ? tr("Вернуть в сетку") : tr("Развернуть");
    case VideoGrid::Stream:
        return tr("Тип потока");
    case VideoGrid::Sound:
        return tile.audio ? tr("Выключить звук") : tr("Включить звук");
    case VideoGrid::Snapshot:
        return tr("Снимок");
    case VideoGrid::Record:
        if (archive && !tile.recordDecoder)
            return tr("Экспорт фрагмента…");
        return tile.recordDecoder ? tr("Остановить запись") : tr("Начать запись");
    case VideoGrid::NoBtn:
        break;
    }
    return QString();
}

void TileOverlay::drawBar(QPainter &painter, const QRect &r, const CameraInfo &camera) const
{
    const Tile &tile = facts.tile;
    const QRectF bar(QPointF(r.left(), r.top()), QPointF(r.right(), r.top() + kBarHeight));
    if (!shows(bar.adjusted(-1, -1, 1, 1)))
        return;
    QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
    gradient.setColorAt(0, QColor(kBarRed, kBarGreen, kBarBlue, kBarTopAlpha));
    gradient.setColorAt(1, QColor(kBarRed, kBarGreen, kBarBlue, kBarBottomAlpha));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRect(bar);

    const BarButtons &buttons = facts.buttons;
    for (const auto &button : buttons) {
        const bool hovered = button.first == facts.hoverButton;
        if (hovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, kHoverAlpha));
            painter.drawRoundedRect(QRectF(button.second), kRadius, kRadius);
        }
        QString icon;
        QColor colour = kIconColor;
        bool active = false;
        switch (button.first) {
        case VideoGrid::Close:
            icon = QStringLiteral("close");
            if (hovered)
                colour = kCloseHoverColor;
            break;
        case VideoGrid::Maximize:
            icon = facts.maximized ? QStringLiteral("restore") : QStringLiteral("maximize");
            break;
        case VideoGrid::Stream:
            icon = QStringLiteral("stream");
            break;
        case VideoGrid::Sound:
            icon = tile.audio ? QStringLiteral("sound") : QStringLiteral("mute");
            active = tile.audio;
            if (active)
                colour = kSoundOnColor;
            break;
        case VideoGrid::Snapshot:
            icon = QStringLiteral("snapshot");
            break;
        case VideoGrid::Record:
            icon = facts.archive ? QStringLiteral("export") : QStringLiteral("rec");
            active = bool(tile.recordDecoder);
            if (active)
                colour = kRecIconColor;
            break;
        case VideoGrid::NoBtn:
            break;
        }
        if (hovered && !active && button.first != VideoGrid::Close)
            colour = Qt::white;
        Theme::paintIcon(painter, icon, colour,
                         QRectF(button.second.adjusted(kIconInset, kIconInset, -kIconInset + 1,
                                                       -kIconInset + 1)));
    }
    const int textRight =
        buttons.isEmpty() ? r.right() - kBarTextGap : buttons.last().second.left() - kBarTextGap;

    const int state = tile.decoder ? tile.decoder->state.load() : 0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(state == kPlayingState ? kPlayingColor
                     : state != 0           ? kFailedColor
                                            : kConnectingColor);
    painter.drawEllipse(QPointF(r.left() + kBarDotX, bar.center().y() + kHalfPixel), kBarDotRadius,
                        kBarDotRadius);

    const QFont regular = painter.font();
    QFont bold = regular;
    bold.setWeight(kBoldWeight);
    painter.setFont(bold);
    const QFontMetrics fmB = painter.fontMetrics();
    const int avail = textRight - (r.left() + kBarTitleX);
    const int limit = kTitleShareNum * avail > kTitleShareFloor
                          ? kTitleShareNum * avail / kTitleShareDen
                          : kTitleMinWidth;
    const QString title = fmB.elidedText(camera.name, Qt::ElideRight,
                                         std::min(wholeWidth(painter, camera.name), limit));
    painter.setPen(kBarTitleColor);
    const int titleRight = std::max(r.left() + kBarTitleX - 1, textRight - 1);
    painter.drawText(QRectF(QPointF(r.left() + kBarTitleX, bar.top()),
                            QPointF(titleRight, bar.bottom())),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    const int titleEnd = r.left() + kBarTitleX + fmB.horizontalAdvance(title);
    painter.setFont(regular);

    QString details;
    if (tile.decoder) {
        QStringList parts;
        if (tile.decoder->kbps.load() > 0)
            parts << QStringLiteral("%1 kbps").arg(tile.decoder->kbps.load());
        if (tile.picture.frameWidth > 0)
            parts << QStringLiteral("%1*%2").arg(tile.picture.frameWidth).arg(tile.picture.frameHeight);
        const QString codec = tile.decoder->codecInfo().section(QLatin1Char(' '), 0, 0);
        if (!codec.isEmpty())
            parts << codec;
        details = tile.isMain ? tr("Основной поток") : tr("Доп. поток");
        if (!parts.isEmpty())
            details += QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (!facts.host.isEmpty()) {
        if (!details.isEmpty())
            details += QStringLiteral("   ");
        details += facts.host;
    }
    const int detailsLeft = titleEnd + kBarDetailsGap;
    if (details.isEmpty() || textRight - detailsLeft <= kBarDetailsMin)
        return;
    const QFontMetrics fm = painter.fontMetrics();
    painter.setPen(kBarDetailsColor);
    painter.drawText(QRectF(QPointF(detailsLeft, bar.top()), QPointF(textRight - 1, bar.bottom())),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     fm.elidedText(details, Qt::ElideRight, textRight - detailsLeft));
}
