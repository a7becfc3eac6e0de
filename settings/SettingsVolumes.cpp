// The recording-server page's pool of recording volumes: the table from the
// service's status and the changes, each sent to the service at once.

#include "archive/RecServer.h"
#include "core/ColumnWidths.h"
#include "core/TableRows.h"
#include "core/Theme.h"
#include "devices/Prompts.h"
#include "settings/NetworkFolder.h"
#include "settings/SettingsDialog.h"
#include "settings/VolumePool.h"

#include <QDir>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kIconSize = 20;
constexpr int kRowHeight = 28;
// Designed widths from the state on; the folder stretches, SMART fits its text.
constexpr int kColumnWidths[] = {0, 130, 75, 75, 75, 65};
constexpr int kMinRows = 2;
constexpr int kMaxTableHeight = 150;
constexpr int kMaxReserveGb = 100000;
// The table's folder column keeps the status row's path for the buttons.
constexpr int kPathRole = Qt::UserRole;

QString volumesTitle()
{
    return QObject::tr("Диски записи");
}

} // namespace

QWidget *SettingsDialog::buildVolumes(QWidget *page)
{
    auto *section = new QWidget(page);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(volumesTitle(), section);
    QFont font = title->font();
    font.setWeight(QFont::Bold);
    title->setFont(font);
    layout->addWidget(title);

    volumesTable = new QTableWidget(0, VolumePool::kColumns, section);
    volumesTable->setHorizontalHeaderLabels({tr("Папка"), tr("Состояние"), tr("Объём"),
                                             tr("Свободно"), tr("Записи"), tr("Запас"),
                                             tr("SMART")});
    volumesTable->verticalHeader()->hide();
    volumesTable->verticalHeader()->setDefaultSectionSize(kRowHeight);
    volumesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    volumesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    volumesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The folder takes the room: a path is long, SMART's word is short.
    ColumnWidths::setAtLeastHeaders(volumesTable, kColumnWidths);
    volumesTable->horizontalHeader()->setSectionResizeMode(VolumePool::Folder,
                                                           QHeaderView::Stretch);
    volumesTable->horizontalHeader()->setSectionResizeMode(VolumePool::Smart,
                                                           QHeaderView::ResizeToContents);
    TableRows::setMinimumRows(volumesTable, kMinRows);
    volumesTable->setMaximumHeight(
        std::max(kMaxTableHeight, TableRows::heightFor(volumesTable, kMinRows)));
    layout->addWidget(volumesTable);

    auto *buttons = new QHBoxLayout;
    const auto button = [section](const char *icon, const QString &text) {
        return new QPushButton(Theme::icon(QLatin1String(icon), Theme::kText, kIconSize), text,
                               section);
    };
    QPushButton *add = button("add", tr("Добавить диск…"));
    QPushButton *reserve = button("edit", tr("Запас места…"));
    QPushButton *remove = button("trash", tr("Убрать из пула"));
    buttons->addWidget(add);
    buttons->addWidget(reserve);
    buttons->addWidget(remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &SettingsDialog::addVolume);
    connect(reserve, &QPushButton::clicked, this, &SettingsDialog::editReserve);
    connect(remove, &QPushButton::clicked, this, &SettingsDialog::removeVolume);

    volumesHint = new QLabel(section);
    volumesHint->setObjectName(QStringLiteral("Hint"));
    volumesHint->setWordWrap(true);
    volumesHint->setTextFormat(Qt::PlainText);
    layout->addWidget(volumesHint);
    return section;
}

void SettingsDialog::fillVolumes()
{
    RecServer *server = RecServer::instance();
    if (!volumesTable || !server)
        return;
    const QJsonArray rows = server->status.value(QLatin1String("volumes")).toArray();
    const bool emptyPool = currentVolumes().isEmpty();
    volumesTable->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QJsonObject status = rows.at(r).toObject();
        const VolumePool::Row row = VolumePool::row(status, emptyPool);
        for (int column = 0; column < VolumePool::kColumns; ++column) {
            auto *item = new QTableWidgetItem(row.texts[column]);
            if (!row.tips[column].isEmpty())
                item->setToolTip(row.tips[column]);
            if (row.danger[column])
                item->setForeground(Theme::kDanger);
            volumesTable->setItem(r, column, item);
        }
        volumesTable->item(r, 0)->setData(kPathRole,
                                          status.value(QLatin1String("path")).toString());
    }
    const QString hint =
        VolumePool::hintText(server->status, emptyPool, server->state == RecServer::Running);
    volumesHint->setText(hint);
    // An empty word-wrapped label would still take a line of the page.
    volumesHint->setHidden(hint.isEmpty());
}

QJsonArray SettingsDialog::currentVolumes() const
{
    RecServer *server = RecServer::instance();
    if (!server)
        return QJsonArray();
    return server->config.value(QLatin1String("volumes")).toArray();
}

int SettingsDialog::volumeEntry(const QJsonArray &list, int row) const
{
    if (!volumesTable || row < 0 || row >= volumesTable->rowCount())
        return -1;
    // The empty pool's one row is the default folder, added first to list.
    if (currentVolumes().isEmpty())
        return row == 0 && !list.isEmpty() ? 0 : -1;
    // Status and configuration may list the volumes in different orders.
    return VolumePool::indexOf(list, volumesTable->item(row, 0)->data(kPathRole).toString());
}

void SettingsDialog::sendVolumes(const QJsonArray &list)
{
    const QPointer<SettingsDialog> window(this);
    RecServer::instance()->saveVolumes(list, [window](const QString &error) {
        if (!error.isEmpty())
            serviceWarning(window, volumesTitle(), error);
    });
}

void SettingsDialog::addVolume()
{
    RecServer *server = RecServer::instance();
    if (!server || server->state != RecServer::Running) {
        prompts->warning(this, volumesTitle(), tr("Служба записи не подключена."));
        return;
    }
    const QString folder =
        prompts->existingDirectory(this, tr("Папка или корень диска для записи"), QString());
    if (folder.isEmpty())
        return;
    if (NetworkFolder::isNetwork(folder)) {
        prompts->warning(this, volumesTitle(),
                         tr("Служба записи работает от имени системы и не видит сетевые диски и "
                            "папки. Выберите локальный диск."));
        return;
    }
    QJsonArray list = VolumePool::withDefault(currentVolumes(), server->config);
    if (VolumePool::indexOf(list, folder) >= 0)
        return;
    list.append(VolumePool::entry(folder));
    sendVolumes(list);
}

void SettingsDialog::editReserve()
{
    RecServer *server = RecServer::instance();
    if (!server || !volumesTable)
        return;
    QJsonArray list = VolumePool::withDefault(currentVolumes(), server->config);
    const int index = volumeEntry(list, volumesTable->currentRow());
    if (index < 0)
        return;
    QJsonObject entry = list.at(index).toObject();
    const int current =
        entry.value(QLatin1String("reserveGb")).toInt(VolumePool::kDefaultReserveGb);
    int reserve = 0;
    if (!prompts->askNumber(this, tr("Запас места"),
                            tr("Оставлять свободным на диске, ГБ.\nМеньше — служба удаляет самые "
                               "старые записи на этом диске:"),
                            current, 1, kMaxReserveGb, &reserve))
        return;
    entry.insert(QStringLiteral("reserveGb"), reserve);
    list.replace(index, entry);
    sendVolumes(list);
}

void SettingsDialog::removeVolume()
{
    if (!RecServer::instance() || !volumesTable)
        return;
    QJsonArray list = currentVolumes();
    const int index = list.isEmpty() ? -1 : volumeEntry(list, volumesTable->currentRow());
    if (index < 0)
        return;
    const QString path = list.at(index).toObject().value(QLatin1String("path")).toString();
    if (!prompts->confirm(this, volumesTitle(),
                          tr("Убрать %1 из пула записи?\n\nФайлы на диске не удаляются, но в "
                             "архиве службы их видно не будет, пока диск снова не добавят.")
                              .arg(QDir::toNativeSeparators(path))))
        return;
    list.removeAt(index);
    sendVolumes(list);
}
