#pragma once

#include <QPoint>
#include <QString>
#include <QUrl>

#include <memory>

class DeviceTree;
class QMenu;

// The context menu of the device tree: which entries an item gets by its
// kind and the tree's editable flag, and what each entry does. GUI thread
// only.
namespace TreeMenu {

// The menu for the item at the viewport position (none: empty space). An
// unselected item under the pointer becomes the current and only selected
// item first. The menu is parented to the tree and may have no entries
// (read-only tree, empty space); the caller runs it. Entries carry the ids
// read now.
std::unique_ptr<QMenu> build(DeviceTree *tree, const QPoint &pos);

// "http://host:port/" built part by part; an invalid URL when the host is
// not a plain host name or address or the port is out of range, so that a
// stored host can never turn into another scheme, path or user part.
QUrl webInterfaceUrl(const QString &host, int port);

} // namespace TreeMenu
