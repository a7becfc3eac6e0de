#include "TreeFixture.h"

#include "core/DeviceStore.h"
#include "devices/DeviceTree.h"

#include <QTreeWidgetItemIterator>

namespace TreeFixture {

namespace {

DeviceInfo device(const QString &id, const QString &name, const QString &group, int channels,
                  const QString &host)
{
    DeviceInfo d;
    d.id = id;
    d.name = name;
    d.group = group;
    d.channels = channels;
    d.host = host;
    d.type = channels > 1 ? QStringLiteral("NVR") : QStringLiteral("IPC");
    return d;
}

int depthOf(const QTreeWidgetItem *item)
{
    int depth = 0;
    for (const QTreeWidgetItem *p = item->parent(); p; p = p->parent())
        ++depth;
    return depth;
}

} // namespace

void fill(DeviceStore &store)
{
    store.groups = {
        {kStore, QStringLiteral("Склад"), QString()},
        {kTier, QStringLiteral("Ярус"), kPavilion},
        {kPavilion, QStringLiteral("Павильон"), QString()},
        {kLoft, QStringLiteral("Антресоль"), kPavilion},
        {kEmpty, QStringLiteral("Пустая"), QString()},
        {kBox, QStringLiteral("Бокс"), kGarage},
        {kGarage, QStringLiteral("Гараж"), QStringLiteral("g-missing")},
        {kCycle2, QStringLiteral("Цикл-2"), kCycle1},
        {kCycle1, QStringLiteral("Цикл-1"), kCycle2},
    };

    DeviceInfo recorder =
        device(kRecorder, QStringLiteral("Регистратор"), kLoft, 4, QStringLiteral("127.0.0.12"));
    recorder.model = QStringLiteral("NVR-4104");
    recorder.vendor = QStringLiteral("hikvision");
    recorder.channelNames = {{1, QStringLiteral("Ворота")}, {2, QStringLiteral("Двор")}};
    recorder.channelAliases = {{3, QStringLiteral("Касса")}};

    store.devices = {
        device(kEntrance, QStringLiteral("Камера Вход"), kStore, 1, QStringLiteral("127.0.0.11")),
        recorder,
        device(kBravo, QStringLiteral("Bravo"), QString(), 1, QStringLiteral("127.0.0.14")),
        device(kAlpha, QStringLiteral("alpha"), QString(), 1, QStringLiteral("127.0.0.13")),
        device(kBeetle, QStringLiteral("Ель"), kGarage, 1, QStringLiteral("127.0.0.16")),
        device(kFir, QStringLiteral("Ёрш"), kGarage, 1, QStringLiteral("127.0.0.15")),
        device(kStray, QStringLiteral("Stray"), QStringLiteral("g-missing"), 1,
               QStringLiteral("127.0.0.17")),
        device(kSecret, QStringLiteral("Секретный"), kStore, 4, QStringLiteral("127.0.0.18")),
        device(kZero, QStringLiteral("Zero"), QString(), 0, QStringLiteral("127.0.0.19")),
    };
    emit store.devicesChanged();
}

void loginOperator(DeviceStore &store)
{
    DeviceStore::User admin;
    admin.name = QStringLiteral("root");
    admin.role = QStringLiteral("admin");
    DeviceStore::User op;
    op.name = QStringLiteral("oper");
    op.role = QStringLiteral("operator");
    op.allCams = false;
    op.allArch = false;
    op.cams = QStringList{QStringLiteral("d-entrance/1"), QStringLiteral("d-rec/1"),
                          QStringLiteral("d-alpha/1"),    QStringLiteral("d-fir/1"),
                          QStringLiteral("d-beetle/1"),   QStringLiteral("d-stray/1")};
    op.arch = QStringList{QStringLiteral("d-rec/3")};
    store.users = {admin, op};
    store.securityEnabled = true;
    store.setViewer(op.name); // emits accessChanged
}

QStringList dump(const QTreeWidget &tree)
{
    QStringList lines;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it) {
        const QTreeWidgetItem *item = *it;
        const int kind = item->data(0, DeviceTree::kKindRole).toInt();
        const char *letter = kind == DeviceTree::GroupItem     ? "G"
                             : kind == DeviceTree::DeviceItem  ? "D"
                             : kind == DeviceTree::ChannelItem ? "C"
                                                               : "?";
        QString line = QString(depthOf(item) * 2, QLatin1Char(' ')) + QLatin1String(letter) +
                       QLatin1Char(' ') + item->text(0);
        if (item->childCount() > 0)
            line += item->isExpanded() ? QStringLiteral(" [+]") : QStringLiteral(" [-]");
        lines.append(line);
    }
    return lines;
}

QTreeWidgetItem *findItem(const QTreeWidget &tree, const QString &id)
{
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(&tree)); *it; ++it) {
        if ((*it)->data(0, DeviceTree::kIdRole).toString() == id)
            return *it;
    }
    return nullptr;
}

} // namespace TreeFixture
