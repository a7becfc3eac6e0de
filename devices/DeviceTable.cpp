#include "devices/DeviceTable.h"

#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "core/VendorProfile.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QHostAddress>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QToolButton>

#include <initializer_list>

namespace {

// Rows that get their buttons at once when filled; the rest get them when
// they come into view.
constexpr int kEagerButtonRows = 100;

constexpr int kIconSize = 20;
constexpr int kToolIconSize = 18; // the tool row's and the row buttons' icons
constexpr int kRowHeight = 30;
constexpr int kHeaderCheckInset = 7;
// The row buttons keep the tool row's icons within the "Операции" column
// and the row's height: the theme's padding of tool buttons (8 px at either
// side) would squeeze five of them, and their icons with them.
const QString kRowButtonSheet = QStringLiteral("QToolButton { padding: 2px; }");
// The name column's fair width: its longest name, up to this; "Серийный №",
// "Модель" and "IP / домен" give way for it in that order, each down to
// what its own header and cells need.
constexpr int kNameCap = 300;
const DeviceTable::Column kYielding[] = {DeviceTable::SerialColumn, DeviceTable::ModelColumn,
                                         DeviceTable::HostColumn};

struct ColumnSpec {
    const char *header;
    int width;
    bool centred;
};

// Header texts, widths and alignment by column; column 0 leaves room for the
// header check box.
const ColumnSpec kColumns[DeviceTable::ColumnCount] = {
    {"      №", 72, true},         {"Имя", 200, false},        {"IP / домен", 130, true},
    {"Тип", 60, true},             {"Производитель", 110, true}, {"Модель", 170, true},
    {"Порт", 60, true},            {"Каналы", 64, true},       {"Статус", 96, false},
    {"Серийный №", 170, true},     {"Операции", 156, false},
};

// Rows order by the sort key where both items carry one. Where only one
// does, it comes first (IPv4 hosts before names), so that the order stays
// consistent; otherwise by the shown text, as the locale compares it.
class Item : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;

    bool operator<(const QTableWidgetItem &other) const override
    {
        const QVariant mine = data(DeviceTable::kSortRole);
        const QVariant theirs = other.data(DeviceTable::kSortRole);
        if (mine.isValid() && theirs.isValid())
            return mine.toLongLong() < theirs.toLongLong();
        if (mine.isValid() != theirs.isValid())
            return mine.isValid();
        return QString::localeAwareCompare(text(), other.text()) < 0;
    }
};

QString orNotAvailable(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("N/A") : text;
}

QString makerOf(const QString &vendorKey)
{
    const QString title = VendorProfile::byKey(vendorKey).title;
    return title.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
}

bool matches(const DeviceInfo &device, const QString &query)
{
    for (const QString *field : {&device.name, &device.host, &device.model, &device.serial}) {
        if (field->contains(query, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString probeFailedText()
{
    return DeviceTable::tr("Ошибка опроса");
}

} // namespace

DeviceTable::DeviceTable(DeviceStore *store, QWidget *parent)
    : QTableWidget(parent), store(store), headerCheck(new QCheckBox(horizontalHeader()))
{
    setUpColumns();

    headerCheck->setTristate(true);
    headerCheck->setToolTip(tr("Отметить все / снять все (с учётом фильтра и поиска)"));
    headerCheck->setCursor(Qt::PointingHandCursor);
    headerCheck->setStyleSheet(QStringLiteral("QCheckBox { background: transparent; spacing: 0; }"));
    headerCheck->setEnabled(false);
    // A click marks every row shown unless all are marked already.
    connect(headerCheck, &QCheckBox::clicked, this,
            [this] { setAllChecked(markedIds().size() < rowCount()); });

    // The row buttons' cells take the sheet from here: one sheet, not one per row.
    setStyleSheet(kRowButtonSheet);

    QHeaderView *header = horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, &DeviceTable::placeHeaderCheck);
    // A column the operator sized keeps its width from then on.
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (!settingWidths && column != NameColumn)
            operatorSized = true;
    });
    connect(header, &QHeaderView::geometriesChanged, this, &DeviceTable::placeHeaderCheck);
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &DeviceTable::placeHeaderCheck);
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (item->column() == NumberColumn)
            updateHeaderCheck();
    });
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const QString id = idAt(row);
        if (!id.isEmpty())
            emit editRequested(id);
    });
    // The header has its final geometry once the event loop turns.
    QTimer::singleShot(0, this, &DeviceTable::placeHeaderCheck);

    buttonsTimer.setSingleShot(true);
    buttonsTimer.setInterval(0);
    connect(&buttonsTimer, &QTimer::timeout, this, &DeviceTable::placeVisibleButtons);
    const auto placeButtons = [this] { buttonsTimer.start(); };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, placeButtons);
    connect(model(), &QAbstractItemModel::layoutChanged, this, placeButtons);
    connect(model(), &QAbstractItemModel::rowsInserted, this, placeButtons);
}

DeviceTable::~DeviceTable()
{
    // The base destructors hide the header and the scroll bars and delete the
    // model, whose signals must not reach a table already half destroyed.
    for (QObject *part : std::initializer_list<QObject *>{horizontalHeader(), horizontalScrollBar(),
                                                          verticalScrollBar(), model()})
        disconnect(part, nullptr, this, nullptr);
}

void DeviceTable::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    balanceColumns();
    buttonsTimer.start();
}

void DeviceTable::showEvent(QShowEvent *event)
{
    if (!fitted) {
        fitted = true;
        fitColumns();
    }
    QTableWidget::showEvent(event);
    balanceColumns();
    buttonsTimer.start();
}

void DeviceTable::fitColumns()
{
    // The style sheet and the font are known once the table is polished; the
    // designed widths are the least a column gets.
    ensurePolished();
    QHeaderView *header = horizontalHeader();
    header->ensurePolished();
    const QScopedValueRollback<bool> setting(settingWidths, true);
    for (int column = 0; column < ColumnCount; ++column) {
        if (header->sectionResizeMode(column) != QHeaderView::Stretch) {
            int needed = header->sectionSizeHint(column);
            if (column == StatusColumn)
                needed = qMax(needed, statusWidth());
            if (columnWidth(column) < needed)
                setColumnWidth(column, needed);
        }
        fittedWidths[column] = columnWidth(column);
    }
}

void DeviceTable::balanceColumns()
{
    // Hidden, the view would measure every row, not those in sight.
    if (!fitted || operatorSized || !isVisible())
        return;
    QHeaderView *header = horizontalHeader();
    const int nameWanted =
        qMin(kNameCap, qMax(header->sectionSizeHint(NameColumn), sizeHintForColumn(NameColumn)));
    int others = 0;
    for (int column = 0; column < ColumnCount; ++column) {
        if (column != NameColumn)
            others += fittedWidths[column];
    }
    int missing = nameWanted - (viewport()->width() - others);
    const QScopedValueRollback<bool> setting(settingWidths, true);
    for (const Column column : kYielding) {
        const int least = qMax(header->sectionSizeHint(column), sizeHintForColumn(column));
        const int given = qBound(0, missing, qMax(0, fittedWidths[column] - least));
        setColumnWidth(column, fittedWidths[column] - given);
        missing -= given;
    }
}

int DeviceTable::statusWidth() const
{
    QStyleOptionViewItem option = viewOptions();
    option.features |= QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration;
    option.icon = Theme::icon(QStringLiteral("dot"), Theme::kOnline, kIconSize);
    int widest = 0;
    for (const QString &text : {tr("Онлайн"), tr("Оффлайн"), tr("Проверка…"), probeFailedText()}) {
        option.text = text;
        widest = qMax(
            widest,
            style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).width());
    }
    return widest;
}

void DeviceTable::placeVisibleButtons()
{
    // A hidden table has no rows in view; showing it asks again.
    if (!isVisible())
        return;
    const int first = qMax(0, rowAt(0));
    int last = rowAt(viewport()->height() - 1);
    if (last < 0)
        last = rowCount() - 1;
    for (int row = first; row <= last && row < rowCount(); ++row) {
        if (cellWidget(row, ButtonsColumn))
            continue;
        const QString id = idAt(row);
        if (!id.isEmpty())
            setCellWidget(row, ButtonsColumn, rowButtons(id));
    }
}

QToolButton *DeviceTable::toolButton(const QString &iconName, const QString &text, QWidget *parent)
{
    // Every refill makes five buttons per row: drawing their icons anew each
    // time took most of a large refill. GUI thread only, like the table.
    static QHash<QString, QIcon> icons;
    auto cached = icons.find(iconName);
    if (cached == icons.end())
        cached = icons.insert(iconName, Theme::icon(iconName, Theme::kText, kIconSize));
    auto *button = new QToolButton(parent);
    button->setIcon(*cached);
    button->setText(text);
    button->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly
                                              : Qt::ToolButtonTextBesideIcon);
    button->setIconSize(QSize(kToolIconSize, kToolIconSize));
    button->setAutoRaise(true);
    return button;
}

void DeviceTable::setUpColumns()
{
    setColumnCount(ColumnCount);
    QStringList headers;
    for (const ColumnSpec &column : kColumns)
        headers << tr(column.header);
    setHorizontalHeaderLabels(headers);

    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    // Registry order first: the header's own default would be descending.
    horizontalHeader()->setSortIndicator(NumberColumn, Qt::AscendingOrder);
    setSortingEnabled(true);

    QHeaderView *header = horizontalHeader();
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    for (int column = 0; column < ColumnCount; ++column) {
        header->setSectionResizeMode(column, column == NameColumn ? QHeaderView::Stretch
                                                                  : QHeaderView::Interactive);
        setColumnWidth(column, kColumns[column].width);
    }
}

void DeviceTable::fill(const QString &search, const QString &groupId)
{
    const QString query = search.trimmed();
    QSet<QString> inGroup;
    if (!groupId.isEmpty()) {
        for (const QString &id : store->devicesInGroup(groupId, true))
            inGroup.insert(id);
    }
    const QVector<QString> marked = markedIds();
    const QSet<QString> marks(marked.cbegin(), marked.cend());

    // A removed device's failure goes with it.
    for (QHash<QString, QString> *outcomes : {&probeErrors, &probeNotes}) {
        for (auto it = outcomes->begin(); it != outcomes->end();)
            it = store->device(it.key()) ? std::next(it) : outcomes->erase(it);
    }

    setSortingEnabled(false);
    const bool wasBlocked = blockSignals(true);
    statusItems.clear();
    setRowCount(0);
    int number = 0;
    for (const DeviceInfo &device : store->devices) {
        if (!groupId.isEmpty() && !inGroup.contains(device.id))
            continue;
        if (!query.isEmpty() && !matches(device, query))
            continue;
        addRow(device, ++number, marks.contains(device.id));
    }
    setSortingEnabled(true);
    blockSignals(wasBlocked);
    updateHeaderCheck();
    balanceColumns();
}

void DeviceTable::addRow(const DeviceInfo &device, int number, bool marked)
{
    const int row = rowCount();
    insertRow(row);
    const auto put = [&](int column, const QString &text) {
        auto *item = new Item(text);
        if (kColumns[column].centred)
            item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        setItem(row, column, item);
        return item;
    };

    QTableWidgetItem *numberItem = put(NumberColumn, QString::number(number));
    numberItem->setData(kSortRole, qint64(number));
    numberItem->setData(kIdRole, device.id);
    numberItem->setFlags(numberItem->flags() | Qt::ItemIsUserCheckable);
    numberItem->setCheckState(marked ? Qt::Checked : Qt::Unchecked);

    put(NameColumn, device.name)->setToolTip(store->groupPath(device.group));

    QTableWidgetItem *hostItem = put(HostColumn, device.host);
    QHostAddress address;
    if (address.setAddress(device.host) && address.protocol() == QAbstractSocket::IPv4Protocol)
        hostItem->setData(kSortRole, qint64(address.toIPv4Address()));

    put(TypeColumn, device.type);
    put(VendorColumn, makerOf(device.vendor));
    put(ModelColumn, orNotAvailable(device.model));
    put(PortColumn, QString::number(device.port));
    put(ChannelsColumn, QString::number(device.channels))
        ->setData(kSortRole, qint64(device.channels));
    QTableWidgetItem *statusItem = put(StatusColumn, QString());
    if (!statusItems.contains(device.id))
        statusItems.insert(device.id, statusItem);
    put(SerialColumn, orNotAvailable(device.serial));
    if (row < kEagerButtonRows)
        setCellWidget(row, ButtonsColumn, rowButtons(device.id));

    updateStatusCell(device.id);
}

QWidget *DeviceTable::rowButtons(const QString &deviceId)
{
    struct RowButton {
        const char *icon;
        const char *toolTip;
        void (DeviceTable::*signal)(const QString &);
    };
    const RowButton buttons[] = {
        {"edit", "Изменить", &DeviceTable::editRequested},
        {"info", "Свойства: модель, ПО, каналы, диски, NTP", &DeviceTable::propertiesRequested},
        {"web", "Веб-интерфейс устройства", &DeviceTable::webRequested},
        {"refresh", "Определить модель и каналы", &DeviceTable::probeRequested},
        {"trash", "Удалить", &DeviceTable::removeRequested},
    };

    auto *cell = new QWidget;
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(2);
    for (const RowButton &spec : buttons) {
        QToolButton *button = toolButton(QString::fromLatin1(spec.icon), QString(), cell);
        button->setToolTip(tr(spec.toolTip));
        button->setObjectName(QString::fromLatin1(spec.icon));
        const auto signal = spec.signal;
        // Queued: the handler may refill the table, which deletes this
        // button, or run a modal dialog.
        connect(
            button, &QToolButton::clicked, this,
            [this, signal, deviceId] { emit(this->*signal)(deviceId); }, Qt::QueuedConnection);
        layout->addWidget(button);
    }
    layout->addStretch();
    return cell;
}

void DeviceTable::updateStatusCell(const QString &deviceId)
{
    QTableWidgetItem *statusItem = statusItems.value(deviceId);
    if (!statusItem)
        return;

    const auto state = store->online.constFind(deviceId);
    const int value = state == store->online.constEnd() ? 0 : int(*state);
    if (value == DeviceStore::StatusOnline) {
        statusItem->setText(tr("Онлайн"));
        statusItem->setIcon(Theme::icon(QStringLiteral("dot"), Theme::kOnline, kIconSize));
        statusItem->setForeground(Theme::kText);
    } else if (value == DeviceStore::StatusOffline) {
        statusItem->setText(tr("Оффлайн"));
        statusItem->setIcon(Theme::icon(QStringLiteral("dot"), Theme::kOffline, kIconSize));
        statusItem->setForeground(Theme::kTextDim);
    } else {
        statusItem->setText(tr("Проверка…"));
        statusItem->setIcon(QIcon());
        statusItem->setForeground(Theme::kTextDim);
    }
    // The dot keeps telling whether the device answers; the text that its
    // identification failed, and the tool tip why.
    const QString error = probeErrors.value(deviceId);
    const QString note = probeNotes.value(deviceId);
    if (error.isEmpty()) {
        statusItem->setToolTip(note.isEmpty() ? QString()
                                              : tr("%1\n%2").arg(statusItem->text(), note));
    } else {
        statusItem->setToolTip(tr("%1. Опрос не удался:\n%2").arg(statusItem->text(), error));
        statusItem->setText(probeFailedText());
        statusItem->setForeground(Theme::kWarning);
    }
    statusItem->setData(kSortRole, qint64(value == DeviceStore::StatusOnline ||
                                                  value == DeviceStore::StatusOffline
                                              ? value
                                              : 0));
}

void DeviceTable::setProbeError(const QString &deviceId, const QString &error)
{
    if (error.isEmpty())
        probeErrors.remove(deviceId);
    else
        probeErrors.insert(deviceId, error);
    updateStatusCell(deviceId);
}

void DeviceTable::setProbeNote(const QString &deviceId, const QString &note)
{
    if (note.isEmpty())
        probeNotes.remove(deviceId);
    else
        probeNotes.insert(deviceId, note);
    updateStatusCell(deviceId);
}

void DeviceTable::setAllChecked(bool on)
{
    const bool wasBlocked = blockSignals(true);
    for (int row = 0; row < rowCount(); ++row) {
        if (QTableWidgetItem *numberItem = item(row, NumberColumn))
            numberItem->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    blockSignals(wasBlocked);
    viewport()->update();
    updateHeaderCheck();
}

QVector<QString> DeviceTable::markedIds() const
{
    QVector<QString> ids;
    for (int row = 0; row < rowCount(); ++row) {
        const QTableWidgetItem *numberItem = item(row, NumberColumn);
        if (numberItem && numberItem->checkState() == Qt::Checked)
            ids.append(numberItem->data(kIdRole).toString());
    }
    return ids;
}

QVector<QString> DeviceTable::checkedIds() const
{
    QSet<int> selectedRows;
    for (const QModelIndex &index : selectionModel()->selectedRows())
        selectedRows.insert(index.row());
    QVector<QString> ids;
    for (int row = 0; row < rowCount(); ++row) {
        const QTableWidgetItem *numberItem = item(row, NumberColumn);
        if (numberItem &&
            (numberItem->checkState() == Qt::Checked || selectedRows.contains(row)))
            ids.append(numberItem->data(kIdRole).toString());
    }
    return ids;
}

QString DeviceTable::idAt(int row) const
{
    const QTableWidgetItem *numberItem = item(row, NumberColumn);
    return numberItem ? numberItem->data(kIdRole).toString() : QString();
}

void DeviceTable::placeHeaderCheck()
{
    QHeaderView *header = horizontalHeader();
    const QSize size = headerCheck->sizeHint();
    headerCheck->setGeometry(header->sectionViewportPosition(NumberColumn) + kHeaderCheckInset,
                             (header->height() - size.height()) / 2, size.width(), size.height());
    headerCheck->setVisible(!header->isSectionHidden(NumberColumn));
}

void DeviceTable::updateHeaderCheck()
{
    const int marked = markedIds().size();
    const bool wasBlocked = headerCheck->blockSignals(true);
    if (marked == 0)
        headerCheck->setCheckState(Qt::Unchecked);
    else if (marked == rowCount())
        headerCheck->setCheckState(Qt::Checked);
    else
        headerCheck->setCheckState(Qt::PartiallyChecked);
    headerCheck->setEnabled(rowCount() > 0);
    headerCheck->blockSignals(wasBlocked);
    emit marksChanged();
}
