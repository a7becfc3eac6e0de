#include "devices/TreeMenu.h"

#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "core/UrlHost.h"
#include "devices/DeviceTree.h"

#include <QAction>
#include <QMenu>

namespace TreeMenu {

namespace {

constexpr int kIconSize = 20;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;

QIcon menuIcon(const char *name)
{
    return Theme::icon(QString::fromLatin1(name), Theme::kText, kIconSize);
}

QString tr(const char *text)
{
    return DeviceTree::tr(text);
}

void newGroup(DeviceTree *tree, const QString &parentId)
{
    QString name;
    if (!tree->hooks.askText(tree, tr("Новая группа"), tr("Название:"), QString(), &name))
        return;
    name = name.trimmed();
    if (!name.isEmpty())
        tree->registry()->addGroup(name, parentId);
}

void renameGroup(DeviceTree *tree, const QString &groupId, const QString &current)
{
    QString name;
    if (!tree->hooks.askText(tree, tr("Переименовать"), tr("Название:"), current, &name))
        return;
    name = name.trimmed();
    if (!name.isEmpty())
        tree->registry()->renameGroup(groupId, name);
}

void removeGroup(DeviceTree *tree, const QString &groupId, const QString &name)
{
    if (tree->hooks.askYesNo(tree, tr("Удаление группы"),
                             tr("Удалить группу «%1»? Устройства останутся и перейдут в "
                                "родительскую группу.")
                                 .arg(name)))
        tree->registry()->removeGroup(groupId);
}

void openWebInterface(DeviceTree *tree, const QString &deviceId)
{
    const DeviceInfo *device = tree->registry()->device(deviceId);
    if (!device)
        return;
    const QUrl url = webInterfaceUrl(device->host, device->httpPort);
    if (!url.isValid()) {
        tree->hooks.warn(
            tree, tr("Веб-интерфейс"),
            tr("Адрес устройства «%1» не годится для ссылки на веб-интерфейс.").arg(device->host));
        return;
    }
    if (!tree->hooks.openUrl(url))
        tree->hooks.warn(tree, tr("Веб-интерфейс"),
                         tr("Не удалось открыть %1 в браузере.").arg(url.toString()));
}

} // namespace

QUrl webInterfaceUrl(const QString &host, int port)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty() || port < kMinPort || port > kMaxPort)
        return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    UrlHost::set(url, trimmed, QUrl::StrictMode);
    if (url.host().isEmpty())
        return QUrl();
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url.isValid() ? url : QUrl();
}

std::unique_ptr<QMenu> build(DeviceTree *tree, const QPoint &pos)
{
    QTreeWidgetItem *item = tree->itemAt(pos);
    if (item && !item->isSelected())
        tree->setCurrentItem(item);
    const int kind = item ? item->data(0, DeviceTree::kKindRole).toInt() : 0;
    const QString id = item ? item->data(0, DeviceTree::kIdRole).toString() : QString();
    const QString itemText = item ? item->text(0) : QString();
    const QString newThingsGroup = tree->currentGroupId();
    const bool editable = tree->editable;
    const bool onDevice = kind == DeviceTree::DeviceItem || kind == DeviceTree::ChannelItem;
    QString deviceId;
    if (kind == DeviceTree::DeviceItem)
        deviceId = id;
    else if (kind == DeviceTree::ChannelItem && item->parent())
        deviceId = item->parent()->data(0, DeviceTree::kIdRole).toString();

    // Entries hold ids, not items: an action may rebuild the tree.
    auto menu = std::make_unique<QMenu>(tree);

    if (item) {
        QObject::connect(menu->addAction(menuIcon("view"), tr("Показать в сетке")),
                         &QAction::triggered, tree,
                         [tree] { emit tree->showChannels(tree->selectedChannels()); });
    }
    if (onDevice) {
        QObject::connect(menu->addAction(menuIcon("info"), tr("Свойства…")), &QAction::triggered, tree,
                         [tree, deviceId] {
            tree->hooks.showProperties(tree->registry(), deviceId, tree->editable, tree);
        });
    }
    if (kind == DeviceTree::ChannelItem && editable) {
        QObject::connect(
            menu->addAction(menuIcon("edit"), tr("Переименовать канал (на этом ПК)…\tF2")),
            &QAction::triggered, tree,
            [tree, id] { tree->hooks.renameChannel(tree->registry(), id, tree); });
    }
    if (onDevice && editable) {
        QObject::connect(menu->addAction(menuIcon("edit"), tr("Изменить устройство…")),
                         &QAction::triggered, tree,
                         [tree, deviceId] { emit tree->editDevice(deviceId); });
        if (tree->registry()->device(deviceId)) {
            QObject::connect(menu->addAction(menuIcon("web"), tr("Веб-интерфейс")),
                             &QAction::triggered, tree,
                             [tree, deviceId] { openWebInterface(tree, deviceId); });
        }
    }
    if (editable) {
        if (!menu->actions().isEmpty())
            menu->addSeparator();
        QObject::connect(menu->addAction(menuIcon("add"), tr("Добавить устройство…")),
                         &QAction::triggered, tree,
                         [tree, newThingsGroup] { emit tree->addDevice(newThingsGroup); });
        QObject::connect(menu->addAction(menuIcon("folder"), tr("Новая группа…")),
                         &QAction::triggered, tree,
                         [tree, newThingsGroup] { newGroup(tree, newThingsGroup); });
    }
    if (kind == DeviceTree::GroupItem && editable) {
        QObject::connect(menu->addAction(tr("Переименовать группу…")), &QAction::triggered, tree,
                         [tree, id, itemText] { renameGroup(tree, id, itemText); });
        QObject::connect(menu->addAction(menuIcon("trash"), tr("Удалить группу")),
                         &QAction::triggered, tree,
                         [tree, id, itemText] { removeGroup(tree, id, itemText); });
    }
    return menu;
}

} // namespace TreeMenu
