// The dialog of one operator's camera rights.

#include "settings/CamsDialog.h"

#include "core/Channel.h"
#include "core/Theme.h"
#include "core/ThemeIcons.h"

#include <QCheckBox>
#include <QCollator>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kWidth = 560;
constexpr int kHeight = 600;
constexpr int kIconSize = 16;

} // namespace

CamsDialog::CamsDialog(const DeviceStore *store, const DeviceStore::User &user, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Камеры: %1").arg(user.name));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);

    videoAll = new QCheckBox(tr("Видео — все камеры (и те, что будут добавлены позже)"), this);
    videoAll->setChecked(user.allCams);
    archiveAll = new QCheckBox(tr("Архив — все камеры (и те, что будут добавлены позже)"), this);
    archiveAll->setChecked(user.allArch);
    layout->addWidget(videoAll);
    layout->addWidget(archiveAll);

    tree = new QTreeWidget(this);
    tree->setColumnCount(3);
    tree->setHeaderLabels({tr("Камера"), tr("Видео"), tr("Архив")});
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(CameraColumn, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(VideoColumn, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(ArchiveColumn, QHeaderView::ResizeToContents);

    QVector<DeviceInfo> devices = store->devices;
    QCollator collator;
    std::stable_sort(devices.begin(), devices.end(), [&](const DeviceInfo &a, const DeviceInfo &b) {
        const int byGroup = collator.compare(store->groupPath(a.group), store->groupPath(b.group));
        if (byGroup != 0)
            return byGroup < 0;
        return collator.compare(a.name, b.name) < 0;
    });
    for (const DeviceInfo &device : devices)
        addDevice(device, store->groupPath(device.group), user);
    layout->addWidget(tree, 1);

    connect(tree, &QTreeWidget::itemChanged, this, &CamsDialog::itemChanged);
    connect(videoAll, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            setAll(VideoColumn, Qt::Checked, true);
    });
    connect(archiveAll, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            setAll(ArchiveColumn, Qt::Checked, true);
    });

    auto *buttonRow = new QHBoxLayout;
    const auto bulkButton = [&](const QString &text, int column, Qt::CheckState state) {
        auto *button = new QPushButton(text, this);
        // Checking all leaves the "all" box alone; clearing goes through the
        // item reaction, which clears the box too.
        connect(button, &QPushButton::clicked, this,
                [this, column, state] { setAll(column, state, state == Qt::Checked); });
        buttonRow->addWidget(button);
    };
    bulkButton(tr("Видео: все"), VideoColumn, Qt::Checked);
    bulkButton(tr("Видео: снять"), VideoColumn, Qt::Unchecked);
    bulkButton(tr("Архив: все"), ArchiveColumn, Qt::Checked);
    bulkButton(tr("Архив: снять"), ArchiveColumn, Qt::Unchecked);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);

    auto *hint = new QLabel(tr("«Видео» — живое видео, звук, PTZ, ручная запись. «Архив» — "
                               "просмотр и выгрузка записей. Действует в программе и в "
                               "веб-интерфейсе. Администратор видит всё всегда."),
                            this);
    hint->setObjectName(QStringLiteral("Hint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(tr("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("Primary"));
    save->setDefault(true);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    Theme::darkTitleBar(this);
}

void CamsDialog::addDevice(const DeviceInfo &device, const QString &groupPath,
                           const DeviceStore::User &user)
{
    if (device.channels < 1)
        return;
    auto *top = new QTreeWidgetItem(tree);
    top->setText(CameraColumn, groupPath.isEmpty()
                                   ? device.name
                                   : QStringLiteral("%1 / %2").arg(groupPath, device.name));
    top->setIcon(CameraColumn, Theme::icon(device.channels == 1 ? QStringLiteral("camera")
                                                                : QStringLiteral("nvr"),
                                           Theme::kText, kIconSize));
    if (device.channels == 1) {
        setChannelStates(top, channelId(device.id, device.firstChannel), user);
        return;
    }
    top->setFlags(top->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    for (int n = device.firstChannel; n < device.firstChannel + device.channels; ++n) {
        auto *child = new QTreeWidgetItem(top);
        const QString title = channelTitle(device, n);
        child->setText(CameraColumn, title.isEmpty() ? tr("Канал %1").arg(n)
                                                     : QStringLiteral("%1. %2").arg(n).arg(title));
        setChannelStates(child, channelId(device.id, n), user);
    }
}

void CamsDialog::setChannelStates(QTreeWidgetItem *item, const QString &channelId,
                                  const DeviceStore::User &user) const
{
    item->setData(CameraColumn, Qt::UserRole, channelId);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const auto state = [&](bool all, const QStringList &ids) {
        return all || ids.contains(channelId) ? Qt::Checked : Qt::Unchecked;
    };
    item->setCheckState(VideoColumn, state(user.allCams, user.cams));
    item->setCheckState(ArchiveColumn, state(user.allArch, user.arch));
}

void CamsDialog::setAll(int column, Qt::CheckState state, bool quiet)
{
    const bool before = updating;
    updating = quiet;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setCheckState(column, state);
    updating = before;
}

void CamsDialog::itemChanged(QTreeWidgetItem *item, int column)
{
    if (updating || (column != VideoColumn && column != ArchiveColumn))
        return;
    if (item->checkState(column) != Qt::Checked)
        (column == VideoColumn ? videoAll : archiveAll)->setChecked(false);
}

QStringList CamsDialog::checked(int column) const
{
    QStringList ids;
    const auto collect = [&](const QTreeWidgetItem *item) {
        const QString id = item->data(CameraColumn, Qt::UserRole).toString();
        if (!id.isEmpty() && item->checkState(column) == Qt::Checked)
            ids.append(id);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *top = tree->topLevelItem(i);
        collect(top);
        for (int c = 0; c < top->childCount(); ++c)
            collect(top->child(c));
    }
    return ids;
}

void CamsDialog::applyTo(DeviceStore::User &user) const
{
    user.allCams = videoAll->isChecked();
    user.cams = user.allCams ? QStringList() : checked(VideoColumn);
    user.allArch = archiveAll->isChecked();
    user.arch = user.allArch ? QStringList() : checked(ArchiveColumn);
}
