#include "discovery/DiscoveryDialog.h"

#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "core/ThemeIcons.h"
#include "core/UrlHost.h"
#include "core/VendorProfile.h"
#include "discovery/DiscoveryRows.h"
#include "discovery/HttpFingerprint.h"
#include "discovery/IpRanges.h"
#include "discovery/LanDiscovery.h"
#include "discovery/PortScanner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkInterface>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace DiscoveryRows;

namespace {

const QList<int> kPorts{37777, 8000, 34567, 6036, 554, 80, 8899};
constexpr int kScanTimeoutMs = 900;
constexpr int kScanAtOnce = 384;
constexpr int kAddressLimit = 70000;
constexpr int kWebPort = 80;
constexpr int kRtspPort = 554;
constexpr int kOnvifHttpPort = 8899;

constexpr int kWidth = 1040;
constexpr int kHeight = 640;
constexpr int kRowHeight = 28;
constexpr int kIconSize = 20;
constexpr int kProgressHeight = 6;
const int kColumnWidths[] = {140, 150, 0, 200, 150, 130}; // 0: stretches
constexpr int kVendorMaxWidth = 200; // the stretching model column keeps its title

const QString kRangesKey = QStringLiteral("discovery/ranges");
const QString kSearchText = QStringLiteral("Найти все камеры");
const QString kStopText = QStringLiteral("Остановить");
const QString kNewText = QStringLiteral("новое");
const QString kKnownText = QStringLiteral("уже добавлено");
const QString kOnvifKey = QStringLiteral("onvif");
const QString kNoSubnets = QStringLiteral("у сетевых адаптеров нет подсетей IPv4");

// Adapters of virtual machines and containers are not the LAN being looked for.
const char *const kVirtualWords[] = {"virtualbox", "vmware", "vethernet", "hyper-v", "docker",
                                     "veth",       "virbr",  "vboxnet",   "vmnet"};

QIcon icon(const QString &name)
{
    return Theme::icon(name, Theme::kText, kIconSize);
}

QTableWidgetItem *cell(QTableWidget *table, int row, int column)
{
    QTableWidgetItem *item = table->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        table->setItem(row, column, item);
    }
    return item;
}

} // namespace

DiscoveryDialog::DiscoveryDialog(DeviceStore *store, ProbeQueue *queue, QWidget *parent)
    : QDialog(parent), store(store), queue(queue), scanner(new PortScanner(this)),
      fingerprint(new HttpFingerprint(this))
{
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    buildWindow();
    fillLists();

    connect(scanner, &PortScanner::progress, this, [this](int done, int total) {
        progressBar->setMaximum(total);
        progressBar->setValue(done);
    });
    connect(scanner, &PortScanner::hostDone, this, &DiscoveryDialog::mergeHost);
    connect(scanner, &PortScanner::failed, this,
            [this](const QString &error) { scanError = error; });
    connect(scanner, &PortScanner::finished, this, [this] {
        scanRunning = false;
        checkDone();
    });
    connect(fingerprint, &HttpFingerprint::identified, this, &DiscoveryDialog::mergeFingerprint);
    watchProbes();
    QTimer::singleShot(0, this, &DiscoveryDialog::startAll);
}

DiscoveryDialog::~DiscoveryDialog()
{
    table->model()->disconnect(this);
}

void DiscoveryDialog::buildWindow()
{
    setWindowTitle(QStringLiteral("Сканер сети"));
    resize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);

    auto *rangesRow = new QHBoxLayout;
    rangesRow->addWidget(new QLabel(QStringLiteral("Диапазоны IP:")));
    rangesEdit = new QLineEdit(QSettings().value(kRangesKey, defaultRanges()).toString());
    rangesEdit->setPlaceholderText(QStringLiteral("например 192.168.1.1-254, 10.0.5.0/24"));
    rangesEdit->setToolTip(QStringLiteral(
        "Какие адреса перебирать по портам. Несколько диапазонов — через запятую.\n"
        "Поиск по протоколам Dahua / Hikvision / ONVIF идёт во всех своих сетях независимо от "
        "этого поля."));
    rangesRow->addWidget(rangesEdit, 1);
    auto *ownButton = new QPushButton(QStringLiteral("Свои подсети"));
    ownButton->setToolTip(QStringLiteral("Подставить подсети сетевых адаптеров этого компьютера"));
    rangesRow->addWidget(ownButton);
    searchButton = new QPushButton(icon(QStringLiteral("scan")), kSearchText);
    searchButton->setObjectName(QStringLiteral("Primary"));
    rangesRow->addWidget(searchButton);
    layout->addLayout(rangesRow);

    auto *hint = new QLabel(QStringLiteral(
        "Поиск идёт одновременно: протоколы Dahua и Hikvision (SADP) — находят устройства даже с "
        "IP из чужой подсети и неактивированные; ONVIF; перебор адресов по портам 37777, 8000, "
        "34567, 6036, 554, 80, 8899. Двойной щелчок по строке — открыть веб-интерфейс."));
    hint->setObjectName(QStringLiteral("Hint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    table = new QTableWidget(0, 6);
    table->setHorizontalHeaderLabels(
        {QStringLiteral("IP"), QStringLiteral("Производитель"), QStringLiteral("Модель / сведения"),
         QStringLiteral("MAC / серийный №"), QStringLiteral("Порты"), QStringLiteral("Состояние")});
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    for (int column = 0; column < table->columnCount(); ++column) {
        if (kColumnWidths[column] == 0)
            table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Stretch);
        else
            table->setColumnWidth(column, kColumnWidths[column]);
    }
    layout->addWidget(table, 1);

    progressBar = new QProgressBar;
    progressBar->setTextVisible(false);
    progressBar->setFixedHeight(kProgressHeight);
    progressBar->hide();
    layout->addWidget(progressBar);

    statusLabel = new QLabel;
    statusLabel->setObjectName(QStringLiteral("Hint"));
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel);

    layout->addWidget(buildAddRows());

    connect(searchButton, &QPushButton::clicked, this, [this] {
        if (running())
            stopAll();
        else
            startAll();
    });
    connect(rangesEdit, &QLineEdit::returnPressed, this, [this] {
        if (!lanRunning && !scanRunning)
            startAll();
    });
    connect(ownButton, &QPushButton::clicked, this, &DiscoveryDialog::useOwnSubnets);
    connect(table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { openRow(row); });
    connect(table, &QTableWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        if (QMenu *menu = contextMenuAt(pos)) {
            menu->exec(table->viewport()->mapToGlobal(pos));
            menu->deleteLater();
        }
    });
    // Enter belongs to the ranges field, never to a button.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->setAutoDefault(false);
}

QString DiscoveryDialog::defaultRanges()
{
    QStringList ranges;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QString label =
            interface.humanReadableName().toLower() + QLatin1Char(' ') + interface.name().toLower();
        bool virtualAdapter = false;
        for (const char *word : kVirtualWords)
            virtualAdapter = virtualAdapter || label.contains(QLatin1String(word));
        if (virtualAdapter)
            continue;
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const QString address = entry.ip().toString();
            if (address.startsWith(QLatin1String("169.254")))
                continue;
            const QString range =
                address.section(QLatin1Char('.'), 0, 2) + QStringLiteral(".1-254");
            if (!ranges.contains(range))
                ranges.append(range);
        }
    }
    return ranges.join(QStringLiteral(", "));
}

void DiscoveryDialog::useOwnSubnets()
{
    const QString ranges = defaultRanges();
    if (ranges.isEmpty()) {
        // Emptying the field would only lose what was typed there.
        setStatus(QStringLiteral("<span style='color:%1'>Свои подсети не подставлены: %2</span>")
                      .arg(Theme::kWarning.name(), kNoSubnets));
        return;
    }
    rangesEdit->setText(ranges);
}

bool DiscoveryDialog::running() const
{
    return lanRunning || scanRunning || !awaited.isEmpty();
}

void DiscoveryDialog::startAll()
{
    const QString text = rangesEdit->text();
    QString error;
    const QStringList addresses =
        text.trimmed().isEmpty() ? QStringList() : expandIpRanges(text, &error, kAddressLimit);
    if (!error.isEmpty()) {
        setStatus(
            QStringLiteral("<span style='color:#e74c3c'>%1</span>").arg(error.toHtmlEscaped()));
        return;
    }
    QSettings().setValue(kRangesKey, text);

    table->setRowCount(0);
    awaited.clear();
    awaitedPorts.clear();
    scanError.clear();
    scanSkipped.clear();
    if (addresses.isEmpty())
        scanSkipped =
            defaultRanges().isEmpty() ? kNoSubnets : QStringLiteral("диапазоны IP не заданы");
    // Checks of the search before belong to its table, not to this one.
    for (auto it = currentChecks.begin(); it != currentChecks.end(); ++it)
        staleChecks[it.key()] += it.value();
    currentChecks.clear();
    progressBar->setMaximum(0);
    progressBar->show();
    searchButton->setText(kStopText);
    searchButton->setIcon(icon(QStringLiteral("close")));

    if (lan) {
        lan->disconnect(this);
        lan->deleteLater();
    }
    lan = new LanDiscovery(this);
    lanRunning = true;
    connect(lan, &LanDiscovery::found, this, &DiscoveryDialog::mergeFound);
    LanDiscovery *search = lan;
    connect(lan, &LanDiscovery::finished, this, [this, search] {
        search->deleteLater();
        if (lan == search) {
            lan = nullptr;
            lanRunning = false;
        }
        checkDone();
    });
    lan->start(searchMs);

    if (!addresses.isEmpty()) {
        scanRunning = true;
        scanner->start(addresses, kPorts, kScanTimeoutMs, kScanAtOnce);
    }
    updateStatus();
}

void DiscoveryDialog::stopAll()
{
    scanner->stop();
    scanRunning = false;
    if (lan) {
        lan->disconnect(this);
        lan->deleteLater();
        lan = nullptr;
    }
    lanRunning = false;
    awaited.clear();
    checkDone();
}

void DiscoveryDialog::checkDone()
{
    if (!running()) {
        progressBar->hide();
        searchButton->setText(kSearchText);
        searchButton->setIcon(icon(QStringLiteral("scan")));
        table->sortItems(kAddressColumn, Qt::AscendingOrder);
    }
    updateStatus();
}

void DiscoveryDialog::updateStatus()
{
    QString text = QStringLiteral("Найдено: %1, из них новых: %2")
                       .arg(table->rowCount())
                       .arg(checkableCount());
    QStringList activities;
    if (lanRunning)
        activities.append(QStringLiteral("опрос Dahua / Hikvision / ONVIF"));
    if (scanRunning)
        activities.append(QStringLiteral("перебор адресов"));
    if (!awaited.isEmpty())
        activities.append(QStringLiteral("определение производителя (%1)").arg(awaited.size()));
    if (!activities.isEmpty())
        text += QStringLiteral(" — ") + activities.join(QStringLiteral(", ")) + QStringLiteral("…");
    if (!scanError.isEmpty())
        text += QStringLiteral(" — ") + scanError;
    // A search that ends with the LAN's answers alone says why.
    if (!scanSkipped.isEmpty() && activities.isEmpty())
        text += QStringLiteral(" — перебор адресов не выполнялся: ") + scanSkipped;
    setStatus(text);
}

void DiscoveryDialog::setStatus(const QString &text)
{
    statusLabel->setText(text);
    // A tool tip belongs to the text it was set with.
    statusLabel->setToolTip(QString());
}

int DiscoveryDialog::checkableCount() const
{
    int count = 0;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, kAddressColumn)->flags().testFlag(Qt::ItemIsUserCheckable))
            ++count;
    return count;
}

int DiscoveryDialog::rowOf(const QString &address) const
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, kAddressColumn)->text() == address)
            return row;
    return -1;
}

int DiscoveryDialog::ensureRow(const QString &address)
{
    const int existing = rowOf(address);
    if (existing >= 0)
        return existing;
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    auto *first = new QTableWidgetItem(address);
    first->setData(kHttpPort, kWebPort);
    first->setData(kGuess, true);
    first->setData(kByHand, false);
    table->setItem(row, kAddressColumn, first);
    for (int column = kVendorColumn; column <= kStateColumn; ++column)
        table->setItem(row, column, new QTableWidgetItem);
    QTableWidgetItem *state = table->item(row, kStateColumn);
    if (!store->deviceByHost(address)) {
        first->setFlags(first->flags() | Qt::ItemIsUserCheckable);
        first->setCheckState(Qt::Checked);
        state->setText(kNewText);
        state->setForeground(Theme::kOnline);
    } else {
        first->setFlags(first->flags() & ~Qt::ItemIsUserCheckable);
        state->setText(kKnownText);
        state->setForeground(Theme::kTextDim);
    }
    table->setSortingEnabled(sorting);
    updateStatus();
    return row;
}

void DiscoveryDialog::setVendor(int row, const QString &key, bool guess)
{
    QTableWidgetItem *first = table->item(row, kAddressColumn);
    if (first->data(kByHand).toBool())
        return;
    if (!first->data(kVendor).toString().isEmpty() && !first->data(kGuess).toBool())
        return;
    first->setData(kVendor, key);
    first->setData(kGuess, guess);
    showVendor(row, VendorProfile::byKey(key).title);
}

QTableWidgetItem *DiscoveryDialog::showVendor(int row, const QString &text)
{
    QTableWidgetItem *vendor = cell(table, row, kVendorColumn);
    vendor->setText(text);
    vendor->setToolTip(text);
    // The column widens for a vendor's whole name, up to a limit that
    // leaves the model its room; a longer one is shortened with its tip.
    const QAbstractItemView *view = table; // the table hides the base's public measure
    const int wanted = std::min(view->sizeHintForColumn(kVendorColumn), kVendorMaxWidth);
    if (wanted > table->columnWidth(kVendorColumn))
        table->setColumnWidth(kVendorColumn, wanted);
    return vendor;
}

void DiscoveryDialog::addPorts(int row, const QList<int> &ports)
{
    QTableWidgetItem *first = table->item(row, kAddressColumn);
    QList<int> all = first->data(kOpenPorts).value<QList<int>>();
    for (int port : ports)
        if (!all.contains(port))
            all.append(port);
    std::sort(all.begin(), all.end());
    first->setData(kOpenPorts, QVariant::fromValue(all));
    // A camera that serves only the ONVIF web port is reached there: its
    // device service, its web page and the probe after adding.
    if (!all.contains(kWebPort) && all.contains(kOnvifHttpPort) &&
        first->data(kHttpPort).toInt() == kWebPort)
        first->setData(kHttpPort, kOnvifHttpPort);
    rebuildPorts(row);
}

void DiscoveryDialog::rebuildPorts(int row)
{
    QTableWidgetItem *first = table->item(row, kAddressColumn);
    QStringList ports;
    for (int port : first->data(kOpenPorts).value<QList<int>>())
        ports.append(QString::number(port));
    const QStringList protocols = first->data(kProtocols).toStringList();
    QString text = ports.join(QStringLiteral(", "));
    if (!protocols.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral("  ·  ")) +
                protocols.join(QStringLiteral(", "));
    cell(table, row, kPortsColumn)->setText(text);
}

void DiscoveryDialog::mergeFound(const FoundDevice &d)
{
    const bool isNew = rowOf(d.ip) < 0;
    const int row = ensureRow(d.ip);
    QTableWidgetItem *first = table->item(row, kAddressColumn);
    // An answer that named another address than its own: the operator
    // decides whether that address gets the credentials.
    if (isNew && !d.sender.isEmpty() && d.sender != d.ip &&
        first->flags().testFlag(Qt::ItemIsUserCheckable))
        first->setCheckState(Qt::Unchecked);
    setVendor(row, d.vendor, d.vendor == kOnvifKey);
    if (d.httpPort > 0)
        first->setData(kHttpPort, d.httpPort);
    if (!d.model.isEmpty())
        cell(table, row, kModelColumn)->setText(d.model);
    if (!d.mac.isEmpty() || !d.serial.isEmpty()) {
        QStringList parts;
        for (const QString &part : {d.mac, d.serial})
            if (!part.isEmpty())
                parts.append(part);
        cell(table, row, kMacColumn)->setText(parts.join(QStringLiteral("  ")));
    }
    QStringList protocols = first->data(kProtocols).toStringList();
    if (!protocols.contains(d.source)) {
        protocols.append(d.source);
        first->setData(kProtocols, protocols);
    }
    rebuildPorts(row);
    if (!d.note.isEmpty()) {
        QTableWidgetItem *state = cell(table, row, kStateColumn);
        state->setText(d.note);
        state->setToolTip(d.note);
        state->setForeground(Theme::kWarning);
    }
    updateStatus();
}

void DiscoveryDialog::mergeHost(const QString &host, const QList<int> &openPorts)
{
    if (isOwnAddress(host))
        return;
    QString key;
    for (int port : openPorts) {
        key = VendorProfile::guessByPort(port);
        if (!key.isEmpty())
            break;
    }
    if (!key.isEmpty()) {
        const int row = ensureRow(host);
        addPorts(row, openPorts);
        setVendor(row, key, false);
    } else if (rowOf(host) >= 0) {
        addPorts(rowOf(host), openPorts);
    } else if (openPorts.contains(kWebPort)) {
        awaitedPorts.insert(host, openPorts);
        awaited.insert(host);
        ++currentChecks[host];
        fingerprint->check(host, kWebPort);
    } else if (openPorts.contains(kRtspPort) || openPorts.contains(kOnvifHttpPort)) {
        const int row = ensureRow(host);
        addPorts(row, openPorts);
        setVendor(row, kOnvifKey, true);
    }
    updateStatus();
}

void DiscoveryDialog::mergeFingerprint(const QString &host, const QString &vendor,
                                       const QString &model)
{
    // The oldest check of a host answers first; one of an earlier search
    // has no place in this table.
    auto stale = staleChecks.find(host);
    if (stale != staleChecks.end()) {
        if (--stale.value() == 0)
            staleChecks.erase(stale);
        return;
    }
    auto current = currentChecks.find(host);
    if (current != currentChecks.end() && --current.value() == 0)
        currentChecks.erase(current);

    awaited.remove(host);
    const QList<int> ports = awaitedPorts.take(host);
    if (ports.contains(kRtspPort) || ports.contains(kOnvifHttpPort) || !vendor.isEmpty() ||
        rowOf(host) >= 0) {
        const int row = ensureRow(host);
        addPorts(row, ports);
        if (vendor.isEmpty())
            setVendor(row, kOnvifKey, true);
        else
            setVendor(row, vendor, false);
        QTableWidgetItem *modelCell = cell(table, row, kModelColumn);
        if (!model.isEmpty() && modelCell->text().isEmpty())
            modelCell->setText(model);
    }
    checkDone();
}

void DiscoveryDialog::openRow(int row)
{
    QTableWidgetItem *first = table->item(row, kAddressColumn);
    const int port = first->data(kHttpPort).toInt();
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    UrlHost::set(url, first->text());
    if (port > 0 && port != kWebPort)
        url.setPort(port);
    url.setPath(QStringLiteral("/"));
    if (!url.isValid() || url.host().isEmpty())
        return;
    openUrl(url);
}
