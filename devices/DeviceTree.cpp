#include "devices/DeviceTree.h"

#include "archive/RecServer.h"
#include "core/Channel.h"
#include "core/ChannelRange.h"
#include "core/CoalescedCall.h"
#include "core/DeviceStore.h"
#include "core/DragPayload.h"
#include "core/Theme.h"
#include "core/VendorProfile.h"
#include "details/DiskHealth.h"
#include "devices/TreeMenu.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

constexpr int kIconSize = 20;
constexpr int kViewIconSize = 18;
constexpr int kIndentation = 14;
constexpr int kMaxGroupPasses = 64;
const QColor kFolderColour(0xe0, 0xb0, 0x50);

// Badge and dot are painted on a pixmap of this size (logical pixels).
constexpr int kMarkPixmapSize = 36;
// Disk badge: a dark rounded plate in the top-left corner with the disk icon.
const QRectF kBadgePlate(0, 0, 20, 18);
constexpr qreal kBadgeRadius = 3;
const QRectF kBadgeIcon(0, -1, 20, 20);
const QColor kBadgePlateColour(20, 22, 25);
const QColor kBadgeAttention(245, 185, 50);
const QColor kBadgeFault(240, 70, 60);
constexpr int kFaultLevel = 2;
// Recording dot: a red disc in the bottom-right corner.
constexpr qreal kDotInset = 16; // from the right and bottom edges to the dot's box
constexpr qreal kDotBox = 15;
const QColor kDotColour(240, 60, 50);
const QColor kDotOutline(20, 22, 25);
constexpr qreal kDotOutlineWidth = 2.5;

int kindOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, DeviceTree::kKindRole).toInt() : 0;
}

QString idOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, DeviceTree::kIdRole).toString() : QString();
}

void setKindAndId(QTreeWidgetItem *item, int kind, const QString &id)
{
    item->setData(0, DeviceTree::kKindRole, kind);
    item->setData(0, DeviceTree::kIdRole, id);
}

bool nameLess(const QString &a, const QString &b)
{
    return QString::localeAwareCompare(a, b) < 0;
}

QString deviceTooltip(const DeviceInfo &device)
{
    return QStringLiteral("%1\n%2 %3\n%4")
        .arg(device.host, VendorProfile::byKey(device.vendor).title, device.model, device.type);
}

QString channelLabel(const DeviceInfo &device, int number)
{
    const QString title = channelTitle(device, number);
    if (title.isEmpty())
        return DeviceTree::tr("Канал %1").arg(number);
    return QStringLiteral("%1. %2").arg(QString::number(number), title);
}

QString aliasTooltip(const DeviceInfo &device, int number)
{
    QString ownName = device.channelNames.value(number);
    if (ownName.isEmpty())
        ownName = DeviceTree::tr("Канал %1").arg(number);
    return DeviceTree::tr("Своё имя (только на этом компьютере)\nНа устройстве: %1").arg(ownName);
}

QPixmap markPixmap(const QIcon &icon)
{
    return icon.pixmap(kMarkPixmapSize, kMarkPixmapSize);
}

// True when the group item holds a device directly or below; child groups
// that hold none are deleted on the way.
bool holdsDevice(QTreeWidgetItem *group)
{
    bool holds = false;
    for (int i = group->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *child = group->child(i);
        if (kindOf(child) != DeviceTree::GroupItem || holdsDevice(child))
            holds = true;
        else
            delete child;
    }
    return holds;
}

} // namespace

DeviceTree::DeviceTree(DeviceStore *store, QWidget *parent) : QTreeWidget(parent), store(store)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setExpandsOnDoubleClick(false);
    setIndentation(kIndentation);
    setIconSize(QSize(kViewIconSize, kViewIconSize));
    setAnimated(true);

    // Adds of a scan or an import come one signal per device: one rebuild.
    rebuildRefresh = new CoalescedCall([this](const QSet<QString> &) { rebuild(); }, this);
    connect(store, &DeviceStore::devicesChanged, rebuildRefresh,
            qOverload<>(&CoalescedCall::request));
    connect(store, &DeviceStore::accessChanged, this, &DeviceTree::rebuild);
    statusRefresh = new CoalescedCall(
        [this](const QSet<QString> &ids) {
            for (const QString &id : ids)
                updateStatus(id);
        },
        this);
    connect(store, &DeviceStore::onlineChanged, statusRefresh,
            qOverload<const QString &>(&CoalescedCall::request));
    timer.setInterval(kRecordingCheckMs);
    connect(&timer, &QTimer::timeout, this, &DeviceTree::refreshRecording);
    timer.start();
    connect(this, &QTreeWidget::itemCollapsed, this, &DeviceTree::onItemCollapsed);
    connect(this, &QTreeWidget::itemExpanded, this, &DeviceTree::onItemExpanded);
    connect(this, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item, int) { onItemDoubleClicked(item); });

    rebuild();
}

// ------------------------------------------------------------------ building

void DeviceTree::rebuild()
{
    deviceItems.clear();
    clear();
    const QHash<QString, QTreeWidgetItem *> groupItems = placeGroups();
    const bool hiddenAny = placeDevices(groupItems);
    // With channels hidden by rights, groups left without devices would only
    // show the structure of what the viewer may not see.
    if (hiddenAny)
        pruneEmptyGroups();
    restoreExpansion();
}

QHash<QString, QTreeWidgetItem *> DeviceTree::placeGroups()
{
    const QIcon folderIcon = Theme::icon(QStringLiteral("folder"), kFolderColour, kIconSize);
    // Passes in name order: a group is placed once its parent is. When a pass
    // places nothing, the rest (missing parents, cycles) go to the top level.
    QVector<GroupInfo> remaining = store->groups;
    std::sort(remaining.begin(), remaining.end(),
              [](const GroupInfo &a, const GroupInfo &b) { return nameLess(a.name, b.name); });
    QHash<QString, QTreeWidgetItem *> groupItems;
    for (int pass = 0; pass < kMaxGroupPasses && !remaining.isEmpty(); ++pass) {
        QVector<GroupInfo> waiting;
        for (const GroupInfo &group : qAsConst(remaining)) {
            QTreeWidgetItem *item = nullptr;
            if (group.parent.isEmpty())
                item = new QTreeWidgetItem(this);
            else if (QTreeWidgetItem *parentItem = groupItems.value(group.parent))
                item = new QTreeWidgetItem(parentItem);
            if (!item) {
                waiting.append(group);
                continue;
            }
            item->setText(0, group.name);
            item->setIcon(0, folderIcon);
            setKindAndId(item, GroupItem, group.id);
            item->setFlags(item->flags() | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
            groupItems.insert(group.id, item);
        }
        if (waiting.size() == remaining.size()) {
            for (GroupInfo &group : waiting)
                group.parent.clear();
        }
        remaining = waiting;
    }
    return groupItems;
}

bool DeviceTree::placeDevices(const QHash<QString, QTreeWidgetItem *> &groupItems)
{
    QVector<DeviceInfo> devices = store->devices;
    std::sort(devices.begin(), devices.end(),
              [](const DeviceInfo &a, const DeviceInfo &b) { return nameLess(a.name, b.name); });
    bool hiddenAny = false;
    for (const DeviceInfo &device : qAsConst(devices)) {
        const bool matches = filter.isEmpty() ||
                             device.name.contains(filter, Qt::CaseInsensitive) ||
                             device.host.contains(filter, Qt::CaseInsensitive) ||
                             device.model.contains(filter, Qt::CaseInsensitive);
        int visibleCount = 0;
        QVector<int> listed;
        for (int number = device.firstChannel; hasChannel(device, number); ++number) {
            if (!store->visible(channelId(device.id, number), DeviceStore::AnyRight))
                continue;
            ++visibleCount;
            if (matches || channelName(device, number).contains(filter, Qt::CaseInsensitive))
                listed.append(number);
        }
        if (visibleCount < device.channels)
            hiddenAny = true;
        if ((device.channels >= 1 && visibleCount == 0) || (!matches && listed.isEmpty()))
            continue;

        QTreeWidgetItem *parentItem =
            device.group.isEmpty() ? nullptr : groupItems.value(device.group);
        auto *item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        const bool multi = device.channels > 1;
        item->setText(
            0, multi ? QStringLiteral("%1  (%2)").arg(device.name, QString::number(visibleCount))
                     : device.name);
        item->setToolTip(0, deviceTooltip(device));
        setKindAndId(item, DeviceItem, device.id);
        if (!deviceItems.contains(device.id))
            deviceItems.insert(device.id, item);
        item->setFlags((item->flags() | Qt::ItemIsDragEnabled) & ~Qt::ItemIsDropEnabled);
        if (multi) {
            for (const int number : qAsConst(listed)) {
                auto *channelItem = new QTreeWidgetItem(item);
                channelItem->setText(0, channelLabel(device, number));
                if (device.channelAliases.contains(number))
                    channelItem->setToolTip(0, aliasTooltip(device, number));
                setKindAndId(channelItem, ChannelItem, channelId(device.id, number));
                channelItem->setFlags((channelItem->flags() | Qt::ItemIsDragEnabled) &
                                      ~Qt::ItemIsDropEnabled);
            }
        }
        applyStatus(item, device);
    }
    return hiddenAny;
}

void DeviceTree::pruneEmptyGroups()
{
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = topLevelItem(i);
        if (kindOf(item) == GroupItem && !holdsDevice(item))
            delete item;
    }
}

void DeviceTree::restoreExpansion()
{
    rebuilding = true;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        QTreeWidgetItem *item = *it;
        if (item->childCount() == 0)
            continue;
        const QString id = idOf(item);
        if (kindOf(item) == DeviceItem)
            item->setExpanded(!filter.isEmpty() || expandedDevices.contains(id));
        else
            item->setExpanded(!filter.isEmpty() || !collapsedGroups.contains(id));
    }
    rebuilding = false;
}

void DeviceTree::setFilter(const QString &text)
{
    filter = text.trimmed();
    rebuild();
}

void DeviceTree::onItemExpanded(QTreeWidgetItem *item)
{
    if (rebuilding)
        return;
    if (kindOf(item) == DeviceItem)
        expandedDevices.insert(idOf(item));
    else
        collapsedGroups.remove(idOf(item));
}

void DeviceTree::onItemCollapsed(QTreeWidgetItem *item)
{
    if (rebuilding)
        return;
    if (kindOf(item) == DeviceItem)
        expandedDevices.remove(idOf(item));
    else
        collapsedGroups.insert(idOf(item));
}

// -------------------------------------------------------------------- status

void DeviceTree::updateStatus(const QString &deviceId)
{
    QTreeWidgetItem *item = deviceItem(deviceId);
    const DeviceInfo *device = store->device(deviceId);
    if (!item || !device)
        return;
    applyStatus(item, *device);
}

void DeviceTree::applyStatus(QTreeWidgetItem *item, const DeviceInfo &device)
{
    const int state = store->online.value(device.id, DeviceStore::StatusUnknown);
    const bool offline = state == DeviceStore::StatusOffline;
    const QColor colour = state == DeviceStore::StatusOnline ? Theme::kOnline
                          : offline                          ? Theme::kOffline
                                                             : Theme::kTextDim;
    const QString kind =
        device.type == QLatin1String("IPC") ? QStringLiteral("camera") : QStringLiteral("nvr");
    QIcon icon = Theme::icon(kind, colour, kIconSize);
    // Key of the marks drawn so far, for the cache of marked icons.
    QString marks = kind + QString::number(colour.rgba());
    QString tooltip = deviceTooltip(device);

    if (const DiskHealth *health = DiskHealth::instance()) {
        const DiskHealth::Problem problem = health->forDevice(device.id);
        if (problem.level >= 1) {
            marks += QStringLiteral("|disk") + QString::number(problem.level);
            icon = markedIcon(marks, [&] { return withDiskBadge(icon, problem.level); });
            tooltip += QStringLiteral("\n\n") + problem.tooltip();
        }
    }
    item->setToolTip(0, tooltip);

    const RecServer *service = RecServer::instance();
    if (item->childCount() == 0 && service &&
        service->recording.contains(channelId(device.id, device.firstChannel))) {
        marks += QStringLiteral("|rec");
        icon = markedIcon(marks, [&] { return withRecDot(icon); });
    }
    item->setIcon(0, icon);
    item->setForeground(0, QBrush(offline ? Theme::kOffline : Theme::kText));

    const QColor channelColour = offline ? Theme::kOffline : Theme::kAccent;
    const QIcon channelIcon = Theme::icon(QStringLiteral("camera"), channelColour, kIconSize);
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem *child = item->child(i);
        const bool recorded = service && service->recording.contains(idOf(child));
        child->setIcon(0, recorded ? markedIcon(QStringLiteral("channel|rec") +
                                                    QString::number(channelColour.rgba()),
                                                [&] { return withRecDot(channelIcon); })
                                   : channelIcon);
    }
}

QIcon DeviceTree::markedIcon(const QString &key, const std::function<QIcon()> &draw)
{
    const auto it = markedIcons.constFind(key);
    if (it != markedIcons.constEnd())
        return *it;
    const QIcon icon = draw();
    markedIcons.insert(key, icon);
    return icon;
}

QStringList DeviceTree::recordedChannels() const
{
    QStringList recorded;
    const RecServer *service = RecServer::instance();
    if (!service)
        return recorded;
    for (const DeviceInfo &device : store->devices) {
        // A device without channels still stands for its first one.
        if (device.channels < 1) {
            const QString id = channelId(device.id, device.firstChannel);
            if (service->recording.contains(id))
                recorded.append(id);
            continue;
        }
        for (int number = device.firstChannel; hasChannel(device, number); ++number) {
            const QString id = channelId(device.id, number);
            if (service->recording.contains(id))
                recorded.append(id);
        }
    }
    return recorded;
}

void DeviceTree::refreshRecording()
{
    const QStringList recorded = recordedChannels();
    if (recorded == lastRecorded)
        return;
    lastRecorded = recorded;
    for (const DeviceInfo &device : store->devices)
        updateStatus(device.id);
}

void DeviceTree::refreshDisks()
{
    for (const DeviceInfo &device : store->devices)
        updateStatus(device.id);
}

QIcon DeviceTree::withDiskBadge(const QIcon &icon, int level)
{
    QPixmap pixmap = markPixmap(icon);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kBadgePlateColour);
    painter.drawRoundedRect(kBadgePlate, kBadgeRadius, kBadgeRadius, Qt::AbsoluteSize);
    Theme::paintIcon(painter, QStringLiteral("hdd"),
                     level >= kFaultLevel ? kBadgeFault : kBadgeAttention, kBadgeIcon);
    painter.end();
    return QIcon(pixmap);
}

QIcon DeviceTree::withRecDot(const QIcon &icon)
{
    QPixmap pixmap = markPixmap(icon);
    // Logical size, so the dot sits in the corner on high-density screens too.
    const qreal width = pixmap.width() / pixmap.devicePixelRatio();
    const qreal height = pixmap.height() / pixmap.devicePixelRatio();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kDotOutline, kDotOutlineWidth, Qt::SolidLine));
    painter.setBrush(kDotColour);
    painter.drawEllipse(QRectF(width - kDotInset, height - kDotInset, kDotBox, kDotBox));
    painter.end();
    return QIcon(pixmap);
}

// ------------------------------------------------------------------- lookups

QTreeWidgetItem *DeviceTree::deviceItem(const QString &deviceId) const
{
    // Whoever asks for an item right after changing the registry (a dialog
    // that added the device) gets the rebuilt tree, not the waiting one.
    rebuildRefresh->flush();
    return deviceItems.value(deviceId);
}

int DeviceTree::statusPasses() const
{
    return statusRefresh->runs();
}

int DeviceTree::rebuildPasses() const
{
    return rebuildRefresh->runs();
}

QString DeviceTree::currentGroupId() const
{
    for (const QTreeWidgetItem *item = currentItem(); item; item = item->parent()) {
        if (kindOf(item) == GroupItem)
            return idOf(item);
    }
    return QString();
}

QVector<QString> DeviceTree::selectedChannels() const
{
    QVector<QString> result;
    QSet<QString> seen;
    const QList<QTreeWidgetItem *> items = selectedItems();
    for (const QTreeWidgetItem *item : items) {
        QVector<QString> ids;
        switch (kindOf(item)) {
        case DeviceItem:
            ids = store->channelsOfDevice(idOf(item));
            break;
        case ChannelItem:
            ids = {idOf(item)};
            break;
        case GroupItem:
            ids = store->channelsInGroup(idOf(item));
            break;
        default:
            break;
        }
        for (const QString &id : qAsConst(ids)) {
            if (!seen.contains(id)) {
                seen.insert(id);
                result.append(id);
            }
        }
    }
    return result;
}

// ------------------------------------------------------------ drag and drop

QStringList DeviceTree::mimeTypes() const
{
    return {QString::fromLatin1(DragPayload::kMimeType)};
}

QMimeData *DeviceTree::mimeData(const QList<QTreeWidgetItem *> items) const
{
    // The view hands the items sorted by address; the payload keeps the
    // order in which the user selected them.
    QHash<const QTreeWidgetItem *, int> rank;
    const QList<QTreeWidgetItem *> selected = selectedItems();
    for (int i = 0; i < selected.size(); ++i)
        rank.insert(selected.at(i), i);
    QList<QTreeWidgetItem *> ordered = items;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&rank](const QTreeWidgetItem *a, const QTreeWidgetItem *b) {
                         return rank.value(a, INT_MAX) < rank.value(b, INT_MAX);
                     });

    QVector<DragPayload::Item> payload;
    for (const QTreeWidgetItem *item : qAsConst(ordered)) {
        switch (kindOf(item)) {
        case DeviceItem:
            payload.append({DragPayload::Kind::Device, idOf(item)});
            break;
        case ChannelItem:
            payload.append({DragPayload::Kind::Channel, idOf(item)});
            break;
        case GroupItem:
            payload.append({DragPayload::Kind::Group, idOf(item)});
            break;
        default:
            break;
        }
    }
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(DragPayload::kMimeType), DragPayload::build(payload));
    return mime;
}

void DeviceTree::dragEnterEvent(QDragEnterEvent *event)
{
    // Only moves inside this very tree; tiles and other trees are refused.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    event->setDropAction(event->proposedAction());
    event->accept();
}

void DeviceTree::dragMoveEvent(QDragMoveEvent *event)
{
    QTreeWidget::dragMoveEvent(event);
    if (event->source() == this) {
        event->setDropAction(event->proposedAction());
        event->accept();
    }
}

void DeviceTree::dropEvent(QDropEvent *event)
{
    stopAutoScroll();
    setState(NoState);
    if (!editable) {
        event->ignore();
        return;
    }
    QString target;
    for (const QTreeWidgetItem *item = itemAt(event->posF().toPoint()); item;
         item = item->parent()) {
        if (kindOf(item) == GroupItem) {
            target = idOf(item);
            break;
        }
    }
    const QVector<DragPayload::Item> items = DragPayload::read(event->mimeData());
    for (const DragPayload::Item &item : items) {
        if (item.kind == DragPayload::Kind::Device)
            store->moveDevice(item.id, target);
        else if (item.kind == DragPayload::Kind::Group)
            store->moveGroup(item.id, target);
    }
    // The registry rebuilds the tree; the view itself must remove nothing.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void DeviceTree::onItemDoubleClicked(QTreeWidgetItem *item)
{
    switch (kindOf(item)) {
    case ChannelItem:
        emit showChannels({idOf(item)});
        break;
    case DeviceItem:
        emit showChannels(store->channelsOfDevice(idOf(item)));
        break;
    default:
        item->setExpanded(!item->isExpanded());
        break;
    }
}

// ------------------------------------------------------------- menu and keys

void DeviceTree::contextMenuEvent(QContextMenuEvent *event)
{
    const std::unique_ptr<QMenu> menu = TreeMenu::build(this, event->pos());
    if (menu->actions().isEmpty())
        return;
    menu->exec(event->globalPos());
}

void DeviceTree::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !selectedItems().isEmpty()) {
        emit showChannels(selectedChannels());
        event->accept();
        return;
    }
    if (key == Qt::Key_F2 && editable && kindOf(currentItem()) == ChannelItem) {
        hooks.renameChannel(store, idOf(currentItem()), this);
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}
