// The network scanner's lower half: ticking rows, a vendor chosen by hand,
// and adding the ticked rows to the registry.

#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "core/ThemeIcons.h"
#include "core/VendorProfile.h"
#include "discovery/DiscoveryDialog.h"
#include "discovery/DiscoveryRows.h"
#include "discovery/ProbeQueue.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace DiscoveryRows;

namespace {

const QString kUserKey = QStringLiteral("discovery/user");
const QString kDefaultUser = QStringLiteral("admin");
const QString kCustomKey = QStringLiteral("custom");
const QString kOnvifKey = QStringLiteral("onvif");
constexpr int kNameModelChars = 40;
constexpr int kWebPort = 80;
constexpr int kIconSize = 20;
// The status line names this many failed devices; the tool tip all.
constexpr int kListedFailures = 5;

} // namespace

QWidget *DiscoveryDialog::buildAddRows()
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);

    auto *fields = new QHBoxLayout;
    userEdit = new QLineEdit(QSettings().value(kUserKey, kDefaultUser).toString());
    passwordEdit = new QLineEdit;
    passwordEdit->setEchoMode(QLineEdit::Password);
    groupBox = new QComboBox;
    vendorBox = new QComboBox;
    vendorBox->setToolTip(
        QStringLiteral("Производитель для всех отмеченных при добавлении.\nОтдельные строки — "
                       "правый щелчок по выделенным → «Производитель»."));
    fields->addWidget(new QLabel(QStringLiteral("Логин:")));
    fields->addWidget(userEdit);
    fields->addWidget(new QLabel(QStringLiteral("Пароль:")));
    fields->addWidget(passwordEdit);
    fields->addWidget(new QLabel(QStringLiteral("Группа:")));
    fields->addWidget(groupBox, 1);
    fields->addWidget(new QLabel(QStringLiteral("Производитель:")));
    fields->addWidget(vendorBox, 1);
    layout->addLayout(fields);

    auto *buttons = new QHBoxLayout;
    probeBox = new QCheckBox(QStringLiteral("Определить модель и каналы после добавления"));
    probeBox->setChecked(true);
    buttons->addWidget(probeBox);
    buttons->addStretch(1);
    auto *tickAll = new QPushButton(QStringLiteral("Отметить все новые"));
    auto *untickAll = new QPushButton(QStringLiteral("Снять отметки"));
    auto *add = new QPushButton(Theme::icon(QStringLiteral("add"), Theme::kText, kIconSize),
                                QStringLiteral("Добавить отмеченные"));
    add->setObjectName(QStringLiteral("Primary"));
    addButton = add;
    auto *close = new QPushButton(QStringLiteral("Закрыть"));
    for (QPushButton *button : {tickAll, untickAll, add, close})
        buttons->addWidget(button);
    layout->addLayout(buttons);

    auto allRows = [this] {
        QList<int> rows;
        for (int row = 0; row < table->rowCount(); ++row)
            rows.append(row);
        return rows;
    };
    connect(tickAll, &QPushButton::clicked, this, [this, allRows] { tickRows(allRows(), true); });
    connect(untickAll, &QPushButton::clicked, this,
            [this, allRows] { tickRows(allRows(), false); });
    connect(add, &QPushButton::clicked, this, &DiscoveryDialog::addSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Ticks, new rows, a cleared table and added rows all change what there is to add.
    QAbstractItemModel *model = table->model();
    connect(model, &QAbstractItemModel::dataChanged, this, &DiscoveryDialog::updateAddButton);
    connect(model, &QAbstractItemModel::rowsInserted, this, &DiscoveryDialog::updateAddButton);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &DiscoveryDialog::updateAddButton);
    connect(model, &QAbstractItemModel::modelReset, this, &DiscoveryDialog::updateAddButton);
    updateAddButton();
    return box;
}

void DiscoveryDialog::updateAddButton()
{
    bool ticked = false;
    for (int row = 0; row < table->rowCount() && !ticked; ++row) {
        const QTableWidgetItem *first = table->item(row, kAddressColumn);
        ticked = first && first->flags().testFlag(Qt::ItemIsUserCheckable) &&
                 first->checkState() == Qt::Checked;
    }
    addButton->setEnabled(ticked);
}

void DiscoveryDialog::fillLists()
{
    groupBox->addItem(QStringLiteral("По умолчанию"), QString());
    for (const GroupInfo &group : qAsConst(store->groups))
        groupBox->addItem(store->groupPath(group.id), group.id);
    vendorBox->addItem(QStringLiteral("Как определил поиск"), QString());
    for (const VendorProfile &profile : VendorProfile::all())
        if (profile.key != kCustomKey)
            vendorBox->addItem(profile.title, profile.key);
}

void DiscoveryDialog::tickRows(const QList<int> &rows, bool ticked)
{
    for (int row : rows) {
        QTableWidgetItem *first = table->item(row, kAddressColumn);
        if (first->flags().testFlag(Qt::ItemIsUserCheckable))
            first->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
}

QMenu *DiscoveryDialog::contextMenuAt(const QPoint &pos)
{
    const int clicked = table->rowAt(pos.y());
    QList<int> rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows.append(index.row());
    if (clicked >= 0 && !rows.contains(clicked)) {
        table->clearSelection();
        table->selectRow(clicked);
        rows = {clicked};
    }
    if (rows.isEmpty())
        return nullptr;
    std::sort(rows.begin(), rows.end());

    auto *menu = new QMenu(this);
    const bool one = rows.size() == 1;
    QMenu *vendors =
        menu->addMenu(one ? QStringLiteral("Производитель")
                          : QStringLiteral("Производитель для выделенных (%1)").arg(rows.size()));
    for (const VendorProfile &profile : VendorProfile::all()) {
        if (profile.key == kCustomKey)
            continue;
        const QString key = profile.key;
        vendors->addAction(profile.title, this, [this, rows, key] { setVendorManual(rows, key); });
    }
    menu->addAction(one ? QStringLiteral("Отметить") : QStringLiteral("Отметить выделенные"), this,
                    [this, rows] { tickRows(rows, true); });
    return menu;
}

void DiscoveryDialog::setVendorManual(const QList<int> &rows, const QString &key)
{
    for (int row : rows) {
        QTableWidgetItem *first = table->item(row, kAddressColumn);
        first->setData(kVendor, key);
        first->setData(kGuess, false);
        first->setData(kByHand, true);
        showVendor(row, VendorProfile::byKey(key).title + QStringLiteral(" (вручную)"))
            ->setForeground(Theme::kAccent);
    }
}

void DiscoveryDialog::addSelected()
{
    QSettings().setValue(kUserKey, userEdit->text());
    const QString chosenVendor = vendorBox->currentData().toString();
    QVector<QString> ids;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem *first = table->item(row, kAddressColumn);
        const QString address = first->text();
        if (!first->flags().testFlag(Qt::ItemIsUserCheckable) ||
            first->checkState() != Qt::Checked || store->deviceByHost(address))
            continue;

        DeviceInfo device;
        const QString model = table->item(row, kModelColumn)->text();
        device.name = model.isEmpty()
                          ? address
                          : QStringLiteral("%1 (%2)").arg(model.left(kNameModelChars), address);
        device.host = address;
        QString vendor = first->data(kVendor).toString();
        if (!chosenVendor.isEmpty() && !first->data(kByHand).toBool())
            vendor = chosenVendor;
        if (vendor.isEmpty())
            vendor = kOnvifKey;
        device.vendor = vendor;
        const VendorProfile &profile = VendorProfile::byKey(vendor);
        device.rtspPort = profile.rtspPort;
        const int httpPort = first->data(kHttpPort).toInt();
        device.httpPort = httpPort > 0 ? httpPort : kWebPort;
        // A profile whose service is the web port (ONVIF among them) is
        // reached on the web port the search found, such as 8080.
        device.port = profile.port == kWebPort ? device.httpPort : profile.port;
        device.user = userEdit->text().trimmed();
        device.password = passwordEdit->text();
        device.group = groupBox->currentData().toString();
        ids.append(store->addDevice(device));

        first->setFlags(first->flags() & ~Qt::ItemIsUserCheckable);
        first->setData(Qt::CheckStateRole, QVariant());
        QTableWidgetItem *state = table->item(row, kStateColumn);
        state->setText(QStringLiteral("добавлено"));
        state->setForeground(Theme::kAccent);
    }
    const bool probing = probeBox->isChecked() && !ids.isEmpty();
    if (probing) {
        probeBatch += ids.size();
        for (const QString &id : qAsConst(ids))
            probeAwaited.insert(id);
        queue->enqueue(ids);
    }
    setStatus(
        QStringLiteral("Добавлено устройств: %1%2")
            .arg(ids.size())
            .arg(probing ? QStringLiteral(" — идёт определение моделей и каналов") : QString()));
}

void DiscoveryDialog::watchProbes()
{
    connect(queue, &ProbeQueue::probed, this, &DiscoveryDialog::probeEnded);
    // A probe whose device went away ends without a word: the idle queue
    // ends the wait for it.
    connect(queue, &ProbeQueue::progress, this, [this](int left) {
        if (left == 0 && probeBatch > 0)
            showProbesDone();
    });
}

void DiscoveryDialog::probeEnded(const QString &id, bool ok, const QString &error)
{
    if (!probeAwaited.remove(id))
        return;
    if (ok) {
        ++probeIdentified;
        showIdentified(id);
    } else {
        const DeviceInfo *device = store->device(id);
        const QStringList lines = error.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        probeFailures.append(QStringLiteral("%1: %2").arg(device ? device->host : id,
                                                          lines.join(QStringLiteral("; "))));
    }
    if (probeAwaited.isEmpty())
        showProbesDone();
}

void DiscoveryDialog::showIdentified(const QString &id)
{
    const DeviceInfo *device = store->device(id);
    const int row = device ? rowOf(device->host) : -1;
    if (row < 0 || device->model.isEmpty())
        return;
    QTableWidgetItem *model = table->item(row, kModelColumn);
    model->setText(device->model);
    model->setToolTip(device->model);
}

void DiscoveryDialog::showProbesDone()
{
    QString text = QStringLiteral("Добавлено устройств: %1 — определено: %2")
                       .arg(probeBatch)
                       .arg(probeIdentified);
    if (!probeFailures.isEmpty()) {
        text += QStringLiteral(", не удалось: %1").arg(probeFailures.size());
        QStringList listed;
        for (const QString &failure : probeFailures.mid(0, kListedFailures))
            listed.append(failure.toHtmlEscaped());
        if (probeFailures.size() > kListedFailures)
            listed.append(QStringLiteral("и ещё %1").arg(probeFailures.size() - kListedFailures));
        text += QStringLiteral("<br><span style='color:%1'>%2</span>")
                    .arg(Theme::kDanger.name(), listed.join(QStringLiteral("<br>")));
    }
    setStatus(text);
    statusLabel->setToolTip(probeFailures.join(QLatin1Char('\n')));
    probeBatch = 0;
    probeIdentified = 0;
    probeAwaited.clear();
    probeFailures.clear();
}
