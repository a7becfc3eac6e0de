// The video grid's input: mouse, tile bar clicks, keys, and drag and drop of tiles and tree items.

#include "core/DeviceStore.h"
#include "core/DragPayload.h"
#include "video/GridCommon.h"
#include "video/TileStatus.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolTip>

using GridCommon::kHintMinHeight;

namespace {

constexpr char kCellMimeType[] = "application/x-vistora-cell";
constexpr int kPopupGap = 2;      // the stream menu opens this far below its button
constexpr int kDiskTipMargin = 3; // the disk tool tip reacts a little around the badge

} // namespace

void VideoGrid::mousePressEvent(QMouseEvent *event)
{
    pressPos = event->localPos().toPoint();
    pressCell = cellAt(pressPos);
    pressButton = event->button() == Qt::LeftButton && validIndex(pressCell)
                      ? barButtonAt(pressCell, pressPos)
                      : NoBtn;
    if (validIndex(pressCell) && pressCell != selected)
        setSelected(pressCell);
    QOpenGLWidget::mousePressEvent(event);
}

void VideoGrid::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && pressButton != NoBtn && validIndex(pressCell)) {
        const BarBtn button = barButtonAt(pressCell, event->localPos().toPoint());
        pressButton = NoBtn;
        if (button != NoBtn) {
            QPoint point(0, 1);
            for (const auto &entry : barButtons(pressCell))
                if (entry.first == button)
                    point = QPoint(entry.second.left(), entry.second.bottom() + kPopupGap);
            barAction(pressCell, button, mapToGlobal(point));
        }
    }
    pressButton = NoBtn;
    QOpenGLWidget::mouseReleaseEvent(event);
}

void VideoGrid::barAction(int index, BarBtn button, const QPoint &globalPos)
{
    switch (button) {
    case Record:
        toggleRecording(index);
        break;
    case Snapshot:
        takeSnapshot(index);
        break;
    case Sound:
        toggleAudio(index);
        break;
    case Stream: {
        QMenu menu(this);
        streamMenu(&menu, index);
        menu.exec(globalPos);
        break;
    }
    case Maximize:
        if (validIndex(index))
            toggleMaximize(index);
        break;
    case Close:
        if (validIndex(index))
            assignCamera(index, QString());
        break;
    case NoBtn:
        break;
    }
}

void VideoGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint pos = event->localPos().toPoint();
    const int cell = cellAt(pos);
    if (validIndex(cell) && barButtonAt(cell, pos) == NoBtn)
        toggleMaximize(cell);
}

void VideoGrid::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->localPos().toPoint();
    const int cell = cellAt(pos);
    if (!validIndex(cell)) {
        bool changed = false;
        if (cell != hoverCell) {
            hoverCell = -1;
            changed = true;
        }
        if (hoverButton != NoBtn) {
            hoverButton = NoBtn;
            QToolTip::showText(QPoint(), QString());
            changed = true;
        }
        if (changed)
            update();
    } else {
        const BarBtn button = barButtonAt(cell, pos);
        if (cell != hoverCell || button != hoverButton) {
            hoverCell = cell;
            // The bar appears with the hover, so the button is looked up again.
            const BarBtn shown = barButtonAt(cell, pos);
            if (shown != hoverButton) {
                hoverButton = shown;
                if (shown == NoBtn)
                    QToolTip::showText(QPoint(), QString());
                else
                    QToolTip::showText(event->globalPos(), barTip(cell, shown), this);
            }
            update();
        }
    }

    QString diskTip;
    if (validIndex(cell) && hoverButton == NoBtn && !tiles[cell].camId.isEmpty() &&
        allowed(tiles[cell].camId)) {
        const QRect r = cellRect(cell);
        const QRect area = diskBadgeRect(r).adjusted(-kDiskTipMargin, -kDiskTipMargin,
                                                     kDiskTipMargin, kDiskTipMargin);
        if (r.height() >= kHintMinHeight && area.contains(pos)) {
            const TileStatus::Disk disk = TileStatus::disk(tiles[cell].camId);
            if (disk.level > 0)
                diskTip = disk.tooltip;
        }
    }
    if (!diskTip.isEmpty()) {
        QToolTip::showText(event->globalPos(), diskTip, this);
        tipShown = true;
    } else if (tipShown) {
        QToolTip::showText(QPoint(), QString());
        tipShown = false;
    }

    if ((event->buttons() & Qt::LeftButton) && pressButton == NoBtn && validIndex(pressCell) &&
        !tiles[pressCell].camId.isEmpty() &&
        (pos - pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        auto *mime = new QMimeData;
        mime->setData(QString::fromLatin1(kCellMimeType), QByteArray::number(pressCell));
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::MoveAction);
        pressCell = -1;
    }
}

void VideoGrid::leaveEvent(QEvent *event)
{
    hoverCell = -1;
    hoverButton = NoBtn;
    update();
    QOpenGLWidget::leaveEvent(event);
}

void VideoGrid::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (maximized >= 0) {
            toggleMaximize(maximized);
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (selected >= 0) {
            toggleMaximize(selected);
            return;
        }
        break;
    case Qt::Key_Delete:
        if (selected >= 0) {
            assignCamera(selected, QString());
            return;
        }
        break;
    default:
        break;
    }
    QOpenGLWidget::keyPressEvent(event);
}

// ------------------------------------------------------------ tree drops

namespace {

bool carriesTreeItems(const QDropEvent *event)
{
    return event->mimeData()->hasFormat(QString::fromLatin1(DragPayload::kMimeType));
}

// Copy when the tree offers it, so that the tree keeps its items.
Qt::DropAction treeDropAction(const QDropEvent *event)
{
    return event->possibleActions().testFlag(Qt::CopyAction) ? Qt::CopyAction
                                                             : event->proposedAction();
}

} // namespace

QVector<QString> VideoGrid::idsFromMime(const QMimeData *mime) const
{
    return DragPayload::channelIds(*store, DragPayload::read(mime));
}

namespace {

bool carriesTile(const QDropEvent *event)
{
    return event->mimeData()->hasFormat(QString::fromLatin1(kCellMimeType));
}

Qt::DropAction dropAction(const QDropEvent *event)
{
    return carriesTreeItems(event) ? treeDropAction(event) : event->proposedAction();
}

} // namespace

void VideoGrid::dragEnterEvent(QDragEnterEvent *event)
{
    if (!carriesTreeItems(event) && !carriesTile(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(dropAction(event));
    event->accept();
}

void VideoGrid::dragMoveEvent(QDragMoveEvent *event)
{
    const int cell = cellAt(event->posF().toPoint());
    if (cell != dropCell) {
        dropCell = cell;
        update();
    }
    if ((!carriesTreeItems(event) && !carriesTile(event)) || cell < 0) {
        event->ignore();
        return;
    }
    event->setDropAction(dropAction(event));
    event->accept();
}

void VideoGrid::moveTile(int source, int target)
{
    if (!validIndex(source) || !validIndex(target) || source == target)
        return;
    std::swap(tiles[source], tiles[target]);
    if (selected == source)
        selected = target;
    updateTileStream(source);
    updateTileStream(target);
    update();
    emit cellsChanged();
}

void VideoGrid::dragLeaveEvent(QDragLeaveEvent *event)
{
    dropCell = -1;
    update();
    QOpenGLWidget::dragLeaveEvent(event);
}

void VideoGrid::dropEvent(QDropEvent *event)
{
    const int target = cellAt(event->posF().toPoint());
    dropCell = -1;
    update();
    if (!validIndex(target)) {
        event->ignore();
        return;
    }
    if (carriesTile(event)) {
        // The payload names a cell only, so a tile of another grid would swap
        // unrelated tiles here: only this grid's own drags are taken.
        if (event->source() != this) {
            event->ignore();
            return;
        }
        bool ok = false;
        const int source = event->mimeData()->data(QString::fromLatin1(kCellMimeType)).toInt(&ok);
        if (ok)
            moveTile(source, target);
    } else if (carriesTreeItems(event)) {
        placeCameras(idsFromMime(event->mimeData()), target);
        setSelected(target);
    } else {
        event->ignore();
        return;
    }
    event->setDropAction(dropAction(event));
    event->accept();
}
