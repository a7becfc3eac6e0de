#include "details/DevicePropertiesDialog.h"

#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "core/VendorProfile.h"
#include "details/DetailsCollector.h"
#include "details/PropertiesTables.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace PropertiesTables;

namespace {

constexpr int kIconSize = 20;
constexpr double kTitleScale = 1.35;
constexpr int kBoldWeight = 75;
constexpr int kInitialWidth = 1000;
constexpr int kInitialHeight = 640;
// The banner stays a few lines high whatever a device reports: so many
// fault and warning lines are shown, the rest counted in one more line, and
// each line is cut at so many characters. The report keeps them all.
constexpr int kBannerEntries = 6;
constexpr int kBannerLineChars = 200;

enum Tab { GeneralTab = 0, ChannelsTab = 1, DisksTab = 2, NetworkTab = 3 };

// The process-wide open windows by device id.
QHash<QString, QPointer<DevicePropertiesDialog>> &openDialogs()
{
    static QHash<QString, QPointer<DevicePropertiesDialog>> dialogs;
    return dialogs;
}

QString tr(const char *text)
{
    return DevicePropertiesDialog::tr(text);
}

QString channelTooltip(bool canEdit)
{
    return canEdit ? tr("Двойной щелчок — своё имя канала. Хранится только на этом компьютере, "
                        "на регистраторе не меняется.")
                   : tr("Своё имя канала (только на этом компьютере)");
}

const QString kGreenBanner = QStringLiteral(
    "QLabel{background:#22322a;border:1px solid #2ecc40;border-radius:4px;padding:8px;}");
const QString kAmberBanner = QStringLiteral(
    "QLabel{background:#3a3323;border:1px solid #f39c12;border-radius:4px;padding:8px;}");
const QString kRedBanner = QStringLiteral(
    "QLabel{background:#3a2326;border:1px solid #e74c3c;border-radius:4px;padding:8px;}");

QString kindText(const QString &type)
{
    if (type == QLatin1String("IPC"))
        return tr("Камера");
    if (type == QLatin1String("NVR"))
        return tr("Сетевой регистратор");
    return tr("Гибридный регистратор");
}

bool hasFormat(const StreamFormat &format)
{
    return !format.codec.isEmpty() || format.width > 0;
}

// A banner line of a device's text: cut to kBannerLineChars, then escaped.
QString bannerText(const QString &text)
{
    const QString shown = text.size() <= kBannerLineChars
                              ? text
                              : text.left(kBannerLineChars - 1) + QStringLiteral("…");
    return shown.toHtmlEscaped();
}

// At most kBannerEntries of the lines, then "…и ещё N" for the rest.
QStringList bannerLines(const QStringList &lines)
{
    if (lines.size() <= kBannerEntries)
        return lines;
    QStringList shown = lines.mid(0, kBannerEntries - 1);
    shown << QStringLiteral("<span>%1</span>")
                 .arg(tr("…и ещё %1").arg(lines.size() - (kBannerEntries - 1)));
    return shown;
}

} // namespace

DevicePropertiesDialog::DevicePropertiesDialog(DeviceStore *store, const QString &deviceId,
                                               bool canEdit, QWidget *parent)
    : QDialog(parent), store(store), deviceId(deviceId), canEdit(canEdit)
{
    buildWindow();
    connectRegistry();
    updateHeader();
    refresh();
}

DevicePropertiesDialog::~DevicePropertiesDialog()
{
    ++generation;
    openDialogs().remove(deviceId);
}

void DevicePropertiesDialog::showFor(DeviceStore *store, const QString &deviceId, bool canEdit,
                                     QWidget *parent)
{
    const QPointer<DevicePropertiesDialog> open = openDialogs().value(deviceId);
    if (open) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto *dialog = new DevicePropertiesDialog(store, deviceId, canEdit, parent);
    openDialogs().insert(deviceId, dialog);
    dialog->show();
}

void DevicePropertiesDialog::buildWindow()
{
    // Names and texts from the device are shown as they are, never as markup.
    titleLabel = new QLabel(this);
    titleLabel->setTextFormat(Qt::PlainText);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * kTitleScale);
    titleFont.setWeight(kBoldWeight);
    titleLabel->setFont(titleFont);
    summaryLabel = new QLabel(this);
    summaryLabel->setObjectName(QStringLiteral("Hint"));
    summaryLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *header = new QVBoxLayout;
    header->setSpacing(2);
    header->addWidget(titleLabel);
    header->addWidget(summaryLabel);

    banner = new QLabel(this);
    banner->setWordWrap(true);
    banner->setTextFormat(Qt::RichText);
    // A long word of a device's text must not widen the window.
    QSizePolicy bannerPolicy = banner->sizePolicy();
    bannerPolicy.setHorizontalPolicy(QSizePolicy::Ignored);
    banner->setSizePolicy(bannerPolicy);
    banner->hide();

    generalTable = makeTable({tr("Параметр"), tr("Значение")}, this);
    generalTable->setColumnWidth(0, 240);
    channelsTable =
        makeTable({tr("№"), tr("Имя (на этом ПК)"), tr("Имя на устройстве"), tr("Источник"),
                   tr("Состояние"), tr("Основной поток"), tr("Доп. поток")},
                  this);
    const int channelWidths[] = {44, 170, 170, 170, 130, 290, 260};
    for (int i = 0; i < 7; ++i)
        channelsTable->setColumnWidth(i, channelWidths[i]);
    channelsTable->horizontalHeaderItem(1)->setToolTip(channelTooltip(canEdit));
    if (canEdit)
        channelsTable->setEditTriggers(QAbstractItemView::DoubleClicked |
                                       QAbstractItemView::EditKeyPressed);
    disksTable = makeTable({tr("№"), tr("Диск"), tr("Тип"), tr("Объём"), tr("Свободно"),
                            tr("Состояние"), tr("Подробно")},
                           this);
    const int diskWidths[] = {44, 170, 140, 100, 100, 220, 260};
    for (int i = 0; i < 7; ++i)
        disksTable->setColumnWidth(i, diskWidths[i]);
    networkTable = makeTable({tr("Параметр"), tr("Значение")}, this);
    networkTable->setColumnWidth(0, 240);

    tabs = new QTabWidget(this);
    tabs->addTab(generalTable, Theme::icon(QStringLiteral("info"), Theme::kText, kIconSize),
                 tr("Общие"));
    tabs->addTab(channelsTable, Theme::icon(QStringLiteral("camera"), Theme::kText, kIconSize),
                 tr("Каналы"));
    tabs->addTab(disksTable, Theme::icon(QStringLiteral("nvr"), Theme::kText, kIconSize),
                 tr("Диски"));
    tabs->addTab(networkTable, Theme::icon(QStringLiteral("web"), Theme::kText, kIconSize),
                 tr("Сеть и время"));

    refreshButton = new QPushButton(Theme::icon(QStringLiteral("refresh"), Theme::kText, kIconSize),
                                    tr("Обновить"), this);
    streamButton = new QPushButton(Theme::icon(QStringLiteral("stream"), Theme::kText, kIconSize),
                                   tr("Проверить потоки (RTSP)"), this);
    streamButton->setToolTip(tr(
        "Подключиться к каждому каналу и узнать фактический кодек, разрешение и частоту кадров"));
    reportButton = new QPushButton(tr("Копировать отчёт"), this);
    reportButton->setToolTip(tr("Все сведения текстом в буфер обмена (без паролей)"));
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("Hint"));
    statusLabel->setTextFormat(Qt::PlainText);
    auto *closeButton = new QPushButton(tr("Закрыть"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(refreshButton);
    buttons->addWidget(streamButton);
    buttons->addWidget(reportButton);
    buttons->addWidget(statusLabel, 1);
    buttons->addWidget(closeButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(banner);
    layout->addWidget(tabs, 1);
    layout->addLayout(buttons);

    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(kInitialWidth, kInitialHeight);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(refreshButton, &QPushButton::clicked, this, &DevicePropertiesDialog::refresh);
    connect(streamButton, &QPushButton::clicked, this, &DevicePropertiesDialog::probeStreams);
    connect(reportButton, &QPushButton::clicked, this, &DevicePropertiesDialog::copyReport);
    connect(channelsTable, &QTableWidget::itemChanged, this,
            &DevicePropertiesDialog::channelEdited);
}

void DevicePropertiesDialog::connectRegistry()
{
    if (!store)
        return;
    connect(store, &DeviceStore::devicesChanged, this, [this] {
        if (store->device(deviceId))
            updateHeader();
        else
            close();
    });
    // Queued: the refill after an in-place edit runs once the edit handler
    // has returned, never inside it.
    connect(
        store, &DeviceStore::namesChanged, this,
        [this](const QString &id) {
            if (id == deviceId && loaded)
                fillChannels();
        },
        Qt::QueuedConnection);
    connect(store, &DeviceStore::onlineChanged, this, [this](const QString &id) {
        if (id == deviceId)
            updateHeader();
    });
}

void DevicePropertiesDialog::refresh()
{
    const DeviceInfo *device = store ? store->device(deviceId) : nullptr;
    if (!device)
        return;
    ++generation; // stream checks still under way are dropped from now on
    refreshButton->setEnabled(false);
    streamButton->setEnabled(false);
    statusLabel->setText(tr("Сбор сведений…"));
    auto *collector = new DetailsCollector(this);
    connect(collector, &DetailsCollector::progress, statusLabel, &QLabel::setText);
    connect(collector, &DetailsCollector::finished, this,
            [this, collector](const DeviceDetails &d) {
                collector->deleteLater();
                refreshButton->setEnabled(true);
                streamButton->setEnabled(true);
                fill(d);
            });
    collector->start(*device);
}

void DevicePropertiesDialog::updateHeader()
{
    const DeviceInfo *device = store ? store->device(deviceId) : nullptr;
    if (!device)
        return;
    setWindowTitle(tr("Свойства: %1").arg(device->name));
    titleLabel->setText(device->name);
    QString online;
    switch (store->online.value(deviceId, DeviceStore::StatusUnknown)) {
    case DeviceStore::StatusOnline:
        online = tr("<span style='color:#2ecc40'>● онлайн</span>");
        break;
    case DeviceStore::StatusOffline:
        online = tr("<span style='color:#e74c3c'>● нет связи</span>");
        break;
    default:
        online = tr("● проверка связи");
    }
    QStringList parts{kindText(device->type)};
    if (!device->model.isEmpty())
        parts << device->model.toHtmlEscaped();
    parts << QStringLiteral("%1:%2").arg(device->host.toHtmlEscaped()).arg(device->httpPort);
    parts << tr("каналов: %1").arg(device->channels);
    parts << online;
    summaryLabel->setTextFormat(Qt::RichText);
    summaryLabel->setText(parts.join(QStringLiteral(" · ")));
}

void DevicePropertiesDialog::fill(const DeviceDetails &d)
{
    details = d;
    loaded = true;
    if (!store || !store->device(deviceId))
        return;
    statusLabel->setText(
        d.ok ? tr("Получено: %1, %2")
                   .arg(d.source, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")))
             : tr("Не удалось получить сведения с устройства"));
    showBanner(d);
    fillGeneral(d);
    fillNetwork(d);
    fillDisks(d);
    fillChannels();
}

void DevicePropertiesDialog::showBanner(const DeviceDetails &d)
{
    QStringList entries;
    for (const QString &fault : d.faults)
        entries << QStringLiteral("<b style='color:#ff6b5b'>⚠ %1</b>").arg(bannerText(fault));
    for (const QString &warning : d.warnings)
        entries
            << QStringLiteral("<span style='color:#f5b041'>● %1</span>").arg(bannerText(warning));
    QStringList lines = bannerLines(entries);
    QString style = kRedBanner;
    if (d.ok) {
        if (d.faults.isEmpty() && d.warnings.isEmpty()) {
            lines
                << QStringLiteral("<span style='color:#2ecc40'>✔ %1</span>")
                       .arg(d.disksQueried
                                ? tr("Неисправностей не обнаружено")
                                : tr("Неисправностей не обнаружено (состояние дисков неизвестно)"));
            style = kGreenBanner;
        } else if (d.faults.isEmpty()) {
            style = kAmberBanner;
        }
    } else {
        QStringList errors;
        for (const QString &line : d.error.split(QLatin1Char('\n')))
            errors << bannerText(line);
        lines << QStringLiteral("<span style='color:#ff6b5b'>%1</span>")
                     .arg(bannerLines(errors).join(QStringLiteral("<br>")));
    }
    banner->setStyleSheet(style);
    banner->setText(lines.join(QStringLiteral("<br>")));
    banner->show();
}

void DevicePropertiesDialog::fillGeneral(const DeviceDetails &d)
{
    const DeviceInfo *device = store->device(deviceId);
    generalTable->setRowCount(0);
    if (!d.info.isEmpty())
        addRows(generalTable, tr("Устройство"), d.info);
    if (!d.status.isEmpty())
        addRows(generalTable, tr("Состояние"), d.status);
    addSection(generalTable, tr("Подключение в программе"));
    addRow(generalTable, tr("Имя в программе"), device->name);
    addRow(generalTable, tr("Адрес"), device->host);
    addRow(generalTable, tr("Порты"),
           tr("служебный %1 · RTSP %2 · HTTP %3")
               .arg(device->port)
               .arg(device->rtspPort)
               .arg(device->httpPort));
    addRow(generalTable, tr("Профиль"), VendorProfile::byKey(device->vendor).title);
    addRow(generalTable, tr("Пользователь"), device->user);
    addRow(generalTable, tr("Транспорт видео"),
           device->tcp ? QStringLiteral("TCP") : QStringLiteral("UDP"));
    addRow(generalTable, tr("Каналов"), QString::number(device->channels));
    addRow(generalTable, tr("Группа"), store->groupPath(device->group));
    if (!d.source.isEmpty())
        addRow(generalTable, tr("Сведения получены"), d.source);
    if (!d.notes.isEmpty()) {
        addSection(generalTable, tr("Не удалось получить"));
        for (const QString &note : d.notes)
            addRow(generalTable, QString(), note, Theme::kTextDim);
    }
}

void DevicePropertiesDialog::fillNetwork(const DeviceDetails &d)
{
    networkTable->setRowCount(0);
    if (!d.network.isEmpty())
        addRows(networkTable, tr("Сеть"), d.network);
    if (!d.time.isEmpty())
        addRows(networkTable, tr("Время и NTP"), d.time);
    if (d.network.isEmpty() && d.time.isEmpty())
        addRow(networkTable, QString(), tr("Устройство не сообщило сетевые настройки"),
               Theme::kTextDim);
}

void DevicePropertiesDialog::fillDisks(const DeviceDetails &d)
{
    const DeviceInfo *device = store->device(deviceId);
    disksTable->setRowCount(0);
    bool anyFault = false;
    for (int i = 0; i < d.disks.size(); ++i) {
        const DiskDetail &disk = d.disks.at(i);
        anyFault = anyFault || disk.fault;
        QString free = formatSizeMB(disk.freeMB);
        if (disk.totalMB > 0 && disk.freeMB >= 0)
            free += QStringLiteral(" (%1 %)").arg(disk.freeMB * 100 / disk.totalMB);
        const QStringList texts{QString::number(i + 1),
                                disk.name,
                                disk.type,
                                formatSizeMB(disk.totalMB),
                                free,
                                disk.status,
                                disk.detail};
        disksTable->insertRow(i);
        for (int column = 0; column < texts.size(); ++column) {
            QTableWidgetItem *item = cell(texts.at(column));
            if (disk.fault)
                item->setForeground(Theme::kDanger);
            disksTable->setItem(i, column, item);
        }
        disksTable->item(i, 5)->setIcon(Theme::icon(
            QStringLiteral("dot"), disk.fault ? Theme::kDanger : Theme::kOnline, kIconSize));
    }
    if (d.disks.isEmpty()) {
        const bool camera = device->type == QLatin1String("IPC");
        QTableWidgetItem *item =
            cell(!d.disksQueried ? tr("Устройство не сообщает сведения о дисках")
                 : camera ? tr("Карта памяти не установлена")
                          : tr("Диски не обнаружены"));
        if (d.disksQueried && !camera)
            item->setForeground(Theme::kDanger);
        disksTable->insertRow(0);
        disksTable->setItem(0, 1, item);
        disksTable->setSpan(0, 1, 1, 6);
    }
    tabs->setTabText(DisksTab,
                     d.disks.isEmpty() ? tr("Диски") : tr("Диски (%1)").arg(d.disks.size()));
    tabs->setTabIcon(DisksTab, Theme::icon(QStringLiteral("nvr"),
                                           anyFault ? Theme::kDanger : Theme::kText, kIconSize));
}

void DevicePropertiesDialog::fillChannels()
{
    const DeviceInfo *device = store ? store->device(deviceId) : nullptr;
    if (!device)
        return;
    const bool wasBlocked = channelsTable->blockSignals(true);
    channelsTable->setRowCount(0);
    const QString tooltip = channelTooltip(canEdit);
    int shown = 0;
    int offline = 0;
    for (const ChannelDetail &c : qAsConst(details.channels)) {
        // A channel hidden from the viewer stays hidden here too.
        if (!store->visible(channelId(deviceId, c.number), DeviceStore::AnyRight))
            continue;
        const int row = channelsTable->rowCount();
        channelsTable->insertRow(row);
        QTableWidgetItem *number = cell(QString::number(c.number));
        number->setTextAlignment(Qt::AlignCenter);
        channelsTable->setItem(row, 0, number);

        auto *alias = new QTableWidgetItem(device->channelAliases.value(c.number));
        alias->setData(kChannelRole, c.number);
        alias->setToolTip(tooltip);
        alias->setForeground(Theme::kAccent);
        if (!canEdit)
            alias->setFlags(alias->flags() & ~Qt::ItemIsEditable);
        channelsTable->setItem(row, 1, alias);

        channelsTable->setItem(
            row, 2, cell(c.name.isEmpty() ? device->channelNames.value(c.number) : c.name));

        QString source = c.address;
        if (!c.protocol.isEmpty())
            source += QStringLiteral(" (%1)").arg(c.protocol);
        QTableWidgetItem *sourceItem = cell(source);
        if (!c.model.isEmpty())
            sourceItem->setToolTip(tr("%1\nМодель: %2").arg(source, c.model));
        channelsTable->setItem(row, 3, sourceItem);

        QTableWidgetItem *state = cell(c.state);
        if (c.online == 0) {
            state->setForeground(Theme::kDanger);
            state->setIcon(Theme::icon(QStringLiteral("dot"), Theme::kDanger, kIconSize));
            ++offline;
        } else if (c.online == 1) {
            state->setIcon(Theme::icon(QStringLiteral("dot"), Theme::kOnline, kIconSize));
        }
        channelsTable->setItem(row, 4, state);

        const StreamFormat *formats[] = {&c.main, &c.sub};
        for (int i = 0; i < 2; ++i) {
            const QString text = formats[i]->text();
            QTableWidgetItem *item = cell(text);
            item->setData(kReportedRole, text);
            item->setData(kClaimedRole, QVariant::fromValue(*formats[i]));
            channelsTable->setItem(row, kMainColumn + i, item);
        }
        ++shown;
    }
    channelsTable->blockSignals(wasBlocked);
    if (offline > 0) {
        tabs->setTabText(ChannelsTab, tr("Каналы (%1, без связи %2)").arg(shown).arg(offline));
        tabs->setTabIcon(ChannelsTab,
                         Theme::icon(QStringLiteral("camera"), Theme::kWarning, kIconSize));
    } else {
        tabs->setTabText(ChannelsTab, tr("Каналы (%1)").arg(shown));
        tabs->setTabIcon(ChannelsTab,
                         Theme::icon(QStringLiteral("camera"), Theme::kText, kIconSize));
    }
}

void DevicePropertiesDialog::channelEdited(QTableWidgetItem *item)
{
    if (!item || item->column() != 1 || !canEdit)
        return;
    const int number = item->data(kChannelRole).toInt();
    const DeviceInfo *device = store ? store->device(deviceId) : nullptr;
    if (number <= 0 || !device)
        return;
    store->setChannelAlias(deviceId, number,
                           aliasFor(item->text(), device->channelNames.value(number)));
}

QString DevicePropertiesDialog::reportText() const
{
    const DeviceInfo *device = store ? store->device(deviceId) : nullptr;
    if (!device)
        return QString();
    QStringList lines;
    lines << tr("Устройство: %1 (%2)").arg(device->name, device->host);
    lines << tr("Отчёт от %1, источник: %2")
                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                      details.source);
    for (const QString &fault : details.faults)
        lines << tr("НЕИСПРАВНОСТЬ: %1").arg(fault);
    for (const QString &warning : details.warnings)
        lines << tr("Внимание: %1").arg(warning);
    const QVector<QPair<QString, const DetailRows *>> sections{{tr("Устройство"), &details.info},
                                                               {tr("Состояние"), &details.status},
                                                               {tr("Сеть"), &details.network},
                                                               {tr("Время и NTP"), &details.time}};
    for (const auto &section : sections) {
        if (section.second->isEmpty())
            continue;
        lines << QString() << QStringLiteral("== %1 ==").arg(section.first);
        for (const auto &row : *section.second)
            lines << QStringLiteral("%1: %2").arg(row.first, row.second);
    }
    QStringList channelLines;
    for (const ChannelDetail &c : details.channels) {
        if (!store->visible(channelId(deviceId, c.number), DeviceStore::AnyRight))
            continue;
        QStringList parts{QString::number(c.number)};
        const QString alias = device->channelAliases.value(c.number);
        parts << (alias.isEmpty() ? c.name : QStringLiteral("%1 [%2]").arg(alias, c.name));
        if (!c.address.isEmpty())
            parts << (c.protocol.isEmpty() ? c.address : c.address + QLatin1Char(' ') + c.protocol);
        if (!c.state.isEmpty())
            parts << c.state;
        if (hasFormat(c.main))
            parts << tr("осн.: %1").arg(c.main.text());
        if (hasFormat(c.sub))
            parts << tr("доп.: %1").arg(c.sub.text());
        channelLines << parts.join(QStringLiteral(" | "));
    }
    if (!channelLines.isEmpty())
        lines << QString() << QStringLiteral("== %1 ==").arg(tr("Каналы")) << channelLines;
    if (!details.disks.isEmpty()) {
        lines << QString() << QStringLiteral("== %1 ==").arg(tr("Диски"));
        for (const DiskDetail &disk : details.disks) {
            QStringList parts;
            for (const QString &part :
                 {disk.name, disk.type, formatSizeMB(disk.totalMB),
                  tr("свободно %1").arg(formatSizeMB(disk.freeMB)), disk.status, disk.detail}) {
                if (!part.trimmed().isEmpty())
                    parts << part;
            }
            lines << parts.join(QStringLiteral(" | "));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

void DevicePropertiesDialog::copyReport()
{
    QGuiApplication::clipboard()->setText(reportText(), QClipboard::Clipboard);
    statusLabel->setText(tr("Отчёт скопирован в буфер обмена"));
}
