// DevicesPage: construction, the tool row and the table's handlers.

#include "devices/DevicesPage.h"

#include "core/CoalescedCall.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "devices/DeviceTable.h"
#include "devices/DialogPrompts.h"
#include "core/ElidedLabel.h"
#include "devices/EmptyHint.h"
#include "devices/TreeMenu.h"
#include "discovery/DiscoveryDialog.h"
#include "discovery/ProbeQueue.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 20;
constexpr int kSearchWidth = 260;
constexpr int kSearchMinWidth = 180;
constexpr int kGroupFilterMinWidth = 150;
const QColor kFolderColour(0xe0, 0xb0, 0x50);

QString removalTitle()
{
    return DevicesPage::tr("Удаление");
}

} // namespace

DevicesPage::DevicesPage(DeviceStore *store, ProbeQueue *queue, QWidget *parent, Fill fill)
    : QWidget(parent), store(store), queue(queue), m_ownPrompts(new DialogPrompts),
      m_prompts(m_ownPrompts.get()), m_unfilled(fill == Fill::WhenShown)
{
    table = new DeviceTable(store, this);
    searchEdit = new QLineEdit(this);
    groupFilter = new QComboBox(this);
    totalLabel = new QLabel(this);
    onlineLabel = new QLabel(this);
    hintLabel = new ElidedLabel(this);
    hintLabel->setObjectName(QStringLiteral("Hint"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildToolRow();
    auto *tableHolder = new QWidget(this);
    auto *tableLayout = new QVBoxLayout(tableHolder);
    tableLayout->setContentsMargins(10, 10, 10, 10);
    tableLayout->addWidget(table);
    // The probe hint under the table, the whole width for a round's summary:
    // a laptop's screen leaves it no room in the tool row. Shown while it
    // has something to say.
    tableLayout->addWidget(hintLabel);
    hintLabel->hide();
    layout->addWidget(tableHolder, 1);

    // A new registry: the two ways to the first device, over the empty table.
    m_emptyHint = new EmptyHint(
        tr("Устройств пока нет.\nДобавьте камеру или регистратор по адресу — «Добавить», или "
           "найдите устройства в сети — «Сканер сети»."),
        table->viewport());
    connect(m_emptyHint->addButton(QStringLiteral("add"), tr("Добавить")), &QPushButton::clicked,
            this, [this] { addDevice(groupFilter->currentData().toString()); });
    connect(m_emptyHint->addButton(QStringLiteral("scan"), tr("Сканер сети")),
            &QPushButton::clicked, this, &DevicesPage::openDiscovery);

    connect(table, &DeviceTable::marksChanged, this, &DevicesPage::updateCounters);
    connect(table, &DeviceTable::editRequested, this, &DevicesPage::editDevice);
    connect(table, &DeviceTable::propertiesRequested, this, [this](const QString &id) {
        hooks.showProperties(this->store, id, true, this);
    });
    connect(table, &DeviceTable::webRequested, this, &DevicesPage::openWebInterface);
    connect(table, &DeviceTable::probeRequested, this,
            [this](const QString &id) { this->queue->enqueue({id}); });
    connect(table, &DeviceTable::removeRequested, this, &DevicesPage::removeOne);
    connect(searchEdit, &QLineEdit::textChanged, this, &DevicesPage::rebuild);
    connect(groupFilter, QOverload<int>::of(&QComboBox::activated), this, &DevicesPage::rebuild);
    connect(queue, &ProbeQueue::probed, this, &DevicesPage::showProbed);
    connect(queue, &ProbeQueue::progress, this, &DevicesPage::showProgress);
    // Adds of a scan or an import come one signal per device: one refill.
    m_rebuildRefresh =
        new CoalescedCall([this](const QSet<QString> &) { rebuild(); }, this);
    connect(store, &DeviceStore::devicesChanged, m_rebuildRefresh,
            qOverload<>(&CoalescedCall::request));
    m_statusRefresh = new CoalescedCall(
        [this](const QSet<QString> &ids) {
            for (const QString &id : ids)
                table->updateStatusCell(id);
            updateCounters();
        },
        this);
    connect(store, &DeviceStore::onlineChanged, m_statusRefresh,
            qOverload<const QString &>(&CoalescedCall::request));

    rebuild();
}

void DevicesPage::openDiscovery()
{
    DiscoveryDialog dialog(store, queue, this);
    dialog.exec();
}

void DevicesPage::buildToolRow()
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("ToolRow"));
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(8, 6, 12, 6);
    rowLayout->setSpacing(4);

    const auto add = [&](const char *icon, const QString &text, const QString &toolTip) {
        QToolButton *button = DeviceTable::toolButton(QString::fromLatin1(icon), text, row);
        button->setObjectName(QString::fromLatin1(icon));
        if (!toolTip.isEmpty())
            button->setToolTip(toolTip);
        rowLayout->addWidget(button);
        return button;
    };
    connect(add("scan", tr("Сканер сети"), tr("Найти все камеры и регистраторы в сети")),
            &QToolButton::clicked, this, &DevicesPage::openDiscovery);
    connect(add("add", tr("Добавить"), QString()), &QToolButton::clicked, this,
            [this] { addDevice(groupFilter->currentData().toString()); });
    connect(add("trash", tr("Удалить"), QString()), &QToolButton::clicked, this,
            &DevicesPage::removeChecked);
    connect(add("import", tr("Импорт"), QString()), &QToolButton::clicked, this,
            &DevicesPage::importCsv);
    QToolButton *exportButton =
        add("export", tr("Экспорт"),
            tr("Полное дерево — группы, устройства и свои имена каналов для переноса на другой "
               "компьютер"));
    auto *exportMenu = new QMenu(exportButton);
    connect(exportMenu->addAction(tr("Полное дерево (перенос на другой ПК)…")),
            &QAction::triggered, this, &DevicesPage::exportTree);
    connect(exportMenu->addAction(tr("Таблица CSV…")), &QAction::triggered, this,
            &DevicesPage::exportCsv);
    exportButton->setMenu(exportMenu);
    exportButton->setPopupMode(QToolButton::InstantPopup);
    connect(add("refresh", tr("Опросить"),
                tr("Заново определить модель, каналы и названия у отмеченных (или всех) "
                   "устройств")),
            &QToolButton::clicked, this, &DevicesPage::probeChecked);

    rowLayout->addSpacing(16);
    groupFilter->setMinimumWidth(kGroupFilterMinWidth);
    rowLayout->addWidget(groupFilter);
    searchEdit->setPlaceholderText(tr("Поиск: имя, IP, модель, S/N"));
    searchEdit->setClearButtonEnabled(true);
    // On a wide screen the search has its full width; on a laptop screen it
    // narrows, down to its placeholder's first words, so that the counters
    // stay on the screen.
    searchEdit->setMinimumWidth(kSearchMinWidth);
    searchEdit->setMaximumWidth(kSearchWidth);
    searchEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rowLayout->addWidget(searchEdit, 1);
    rowLayout->addStretch(1);
    rowLayout->addSpacing(16);
    rowLayout->addWidget(totalLabel);
    rowLayout->addSpacing(18);
    rowLayout->addWidget(onlineLabel);

    static_cast<QVBoxLayout *>(layout())->addWidget(row);
}

void DevicesPage::rebuild()
{
    if (m_unfilled && !isVisible())
        return;
    m_unfilled = false;
    // The chosen group is kept by id; a group that is gone falls back to all.
    const QString chosen = groupFilter->currentData().toString();
    const bool wasBlocked = groupFilter->blockSignals(true);
    groupFilter->clear();
    groupFilter->addItem(tr("Все группы"), QString());
    const QIcon folder = Theme::icon(QStringLiteral("folder"), kFolderColour, kIconSize);
    for (const GroupInfo &group : store->groups)
        groupFilter->addItem(folder, store->groupPath(group.id), group.id);
    int index = 0;
    for (int i = 1; i < groupFilter->count() && index == 0; ++i) {
        if (groupFilter->itemData(i).toString() == chosen)
            index = i;
    }
    groupFilter->setCurrentIndex(index);
    groupFilter->blockSignals(wasBlocked);

    table->fill(searchEdit->text(), groupFilter->currentData().toString());
    m_emptyHint->setVisible(store->devices.isEmpty());
}

void DevicesPage::showEvent(QShowEvent *event)
{
    if (m_unfilled)
        rebuild();
    QWidget::showEvent(event);
}

int DevicesPage::rebuildPasses() const
{
    return m_rebuildRefresh->runs();
}

void DevicesPage::updateCounters()
{
    QString total =
        tr("Все устройства: <b style='color:white'>%1</b>").arg(store->devices.size());
    const int marked = table->markedIds().size();
    if (marked > 0)
        total += tr("  ·  отмечено: <b style='color:white'>%1</b>").arg(marked);
    totalLabel->setText(total);
    onlineLabel->setText(tr("Онлайн: <b style='color:#2ecc40'>%1</b>").arg(store->onlineCount()));
}

void DevicesPage::showProbed(const QString &id, bool ok, const QString &text)
{
    table->setProbeError(id, ok ? QString() : text);
    table->setProbeNote(id, ok ? text : QString());
    ++m_probesEnded;
    if (!ok)
        ++m_probesFailed;
}

void DevicesPage::showProgress(int left)
{
    QString text;
    if (left > 0) {
        m_probing = true;
        text = tr("Опрос устройств: осталось %1").arg(left);
    } else if (m_probing) {
        // A round that ended with failures says so until the next one; each
        // row's "Статус" tells why.
        if (m_probesFailed > 0)
            text = tr("Опрос завершён: не удалось %1 из %2 — причина в подсказке «Статус»")
                       .arg(m_probesFailed)
                       .arg(m_probesEnded);
        m_probing = false;
        m_probesEnded = 0;
        m_probesFailed = 0;
    } else {
        return; // the idle queue reports its count once more
    }
    hintLabel->setText(text);
    hintLabel->setToolTip(text);
    hintLabel->setVisible(!text.isEmpty());
}

void DevicesPage::removeChecked()
{
    const QVector<QString> ids = table->checkedIds();
    if (ids.isEmpty()) {
        m_prompts->information(this, removalTitle(),
                               tr("Отметьте или выделите устройства для удаления."));
        return;
    }
    if (m_prompts->askYesNo(this, removalTitle(), tr("Удалить устройств: %1?").arg(ids.size())))
        store->removeDevices(ids);
}

void DevicesPage::removeOne(const QString &deviceId)
{
    const DeviceInfo *device = store->device(deviceId);
    if (!device)
        return;
    if (m_prompts->askYesNo(this, removalTitle(),
                            tr("Удалить устройство «%1»?").arg(device->name)))
        store->removeDevices({deviceId});
}

void DevicesPage::probeChecked()
{
    QVector<QString> ids = table->checkedIds();
    // Nothing marked or selected: every device, those hidden by the filter too.
    if (ids.isEmpty()) {
        for (const DeviceInfo &device : store->devices)
            ids.append(device.id);
    }
    queue->enqueue(ids);
}

void DevicesPage::openWebInterface(const QString &deviceId)
{
    const DeviceInfo *device = store->device(deviceId);
    if (!device)
        return;
    const QUrl url = TreeMenu::webInterfaceUrl(device->host, device->httpPort);
    const QString title = tr("Веб-интерфейс");
    if (!url.isValid()) {
        m_prompts->warning(
            this, title,
            tr("Адрес устройства «%1» не годится для ссылки на веб-интерфейс.").arg(device->host));
        return;
    }
    if (!hooks.openUrl(url))
        m_prompts->warning(this, title, tr("Не удалось открыть %1 в браузере.").arg(url.toString()));
}
