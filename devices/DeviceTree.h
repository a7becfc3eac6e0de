#pragma once

#include "devices/DeviceHooks.h"

#include <QHash>
#include <QIcon>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QVector>

#include <functional>

class CoalescedCall;
class DeviceStore;
struct DeviceInfo;

// The registry shown as a tree of groups, devices and channels: sorted,
// filtered by a search text and by the viewer's rights, coloured by
// reachability, with disk badges and recording dots. It hands channels to
// the grids by drag and drop, double-click, Enter and its context menu, and
// moves devices and groups by dropping them inside itself.
//
// GUI thread only. The registry is not owned and must outlive the tree. The
// whole tree is rebuilt on every registry, rights or filter change (registry
// changes once per turn of the event loop); status updates touch single
// devices, once per turn. Groups start expanded and devices
// collapsed; what the user changes is remembered for the widget's lifetime.
class DeviceTree : public QTreeWidget {
    Q_OBJECT

public:
    // Item data in column 0.
    static constexpr int kKindRole = Qt::UserRole + 1; // int, an ItemKind
    static constexpr int kIdRole = Qt::UserRole + 2;   // group, device or channel id
    enum ItemKind { GroupItem = 1, DeviceItem = 2, ChannelItem = 3 };

    static constexpr int kRecordingCheckMs = 3000;

    DeviceTree(DeviceStore *store, QWidget *parent = nullptr);

    void rebuild();
    // Icon, tooltip and text colour of one device item and its channel icons.
    void updateStatus(const QString &deviceId);
    // Updates every device when the recorded channels changed since last time.
    void refreshRecording();
    // Recomputes the disk badges (after DiskHealth::changed).
    void refreshDisks();
    // Stores the trimmed text as the search filter and rebuilds.
    void setFilter(const QString &text);

    // Applies a waiting registry rebuild first.
    QTreeWidgetItem *deviceItem(const QString &deviceId) const;
    // How often reachability changes were applied; a burst of them is applied
    // in one pass in the next turn of the event loop (tests count it here).
    int statusPasses() const;
    // The same for registry changes, each burst one rebuild.
    int rebuildPasses() const;
    // The group at or above the current item; empty for the top level.
    QString currentGroupId() const;
    // The channels of the selected items, each once, in selection order.
    QVector<QString> selectedChannels() const;

    static QIcon withDiskBadge(const QIcon &icon, int level);
    static QIcon withRecDot(const QIcon &icon);

    DeviceStore *registry() const { return store; }
    QString filterText() const { return filter; }

    // Whether the user may change the registry from the tree: drops, the
    // editing menu entries and F2. Read at the moment of each action.
    bool editable = true;
    // Dialogs and outside calls of the menu and keys; tests replace them.
    DeviceHooks hooks = DeviceHooks::standard();

signals:
    void showChannels(const QVector<QString> &channelIds);
    void editDevice(const QString &deviceId);
    void addDevice(const QString &groupId);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QTreeWidgetItem *> items) const override;

private:
    // Steps of rebuild. placeDevices answers whether rights hid any channel.
    QHash<QString, QTreeWidgetItem *> placeGroups();
    bool placeDevices(const QHash<QString, QTreeWidgetItem *> &groupItems);
    void pruneEmptyGroups();
    void restoreExpansion();
    void applyStatus(QTreeWidgetItem *item, const DeviceInfo &device);
    // The icon cached under the key, drawn on first use.
    QIcon markedIcon(const QString &key, const std::function<QIcon()> &draw);
    QStringList recordedChannels() const;
    void onItemExpanded(QTreeWidgetItem *item);
    void onItemCollapsed(QTreeWidgetItem *item);
    void onItemDoubleClicked(QTreeWidgetItem *item);

    QTimer timer;
    QStringList lastRecorded;
    DeviceStore *store;
    QString filter;
    QSet<QString> collapsedGroups;
    QSet<QString> expandedDevices;
    bool rebuilding = false;

    // Device items by id, filled by rebuild; reachability changes wait for
    // one pass per turn.
    QHash<QString, QTreeWidgetItem *> deviceItems;
    CoalescedCall *statusRefresh = nullptr;
    CoalescedCall *rebuildRefresh = nullptr;
    // The marked (badge, dot) icons, drawn once per kind and state.
    QHash<QString, QIcon> markedIcons;
};
