#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "devices/DeviceTable.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(QVector<QString>)

namespace {

// Group and device ids of the fixture registry.
const QString kStore = QStringLiteral("g-store");   // "Склад"
const QString kGate = QStringLiteral("g-gate");     // "Ворота" below the store
const QString kYard = QStringLiteral("g-yard");     // "Двор"
const QString kNine = QStringLiteral("d-nine");     // 127.0.0.9, Склад
const QString kTen = QStringLiteral("d-ten");       // 127.0.0.10, Ворота
const QString kNamed = QStringLiteral("d-named");   // cam.local, Двор
const QString kNoHost = QStringLiteral("d-nohost"); // empty host, top level
const QString kTop = QStringLiteral("d-top");       // 127.0.0.2, top level

DeviceInfo deviceOf(const QString &id, const QString &name, const QString &host,
                    const QString &group)
{
    DeviceInfo device;
    device.id = id;
    device.name = name;
    device.host = host;
    device.group = group;
    return device;
}

QVector<DeviceInfo> fixtureDevices()
{
    DeviceInfo nine = deviceOf(kNine, QStringLiteral("Камера Вход"), QStringLiteral("127.0.0.9"), kStore);
    nine.vendor = QStringLiteral("hikvision");
    nine.model = QStringLiteral("DS-2CD2043");
    nine.serial = QStringLiteral("SN-A108");
    nine.channels = 1;
    nine.port = 8000;
    DeviceInfo ten = deviceOf(kTen, QStringLiteral("Регистратор"), QStringLiteral("127.0.0.10"), kGate);
    ten.type = QStringLiteral("NVR");
    ten.channels = 16;
    ten.port = 37777;
    ten.serial = QStringLiteral("AB-10");
    DeviceInfo named = deviceOf(kNamed, QStringLiteral("alpha"), QStringLiteral("cam.local"), kYard);
    named.vendor = QStringLiteral("trassir");
    named.channels = 4;
    named.port = 80;
    named.model = QStringLiteral("TR-D2121");
    named.serial = QStringLiteral("MM-7");
    DeviceInfo noHost = deviceOf(kNoHost, QStringLiteral("Без адреса"), QString(), QString());
    noHost.channels = 0;
    noHost.port = 554;
    DeviceInfo top = deviceOf(kTop, QStringLiteral("Bravo"), QStringLiteral("127.0.0.2"), QString());
    top.channels = 2;
    top.port = 9000;
    top.serial = QStringLiteral("ZX-1");
    return {nine, ten, named, noHost, top};
}

QVector<QString> shownIds(const DeviceTable &table)
{
    QVector<QString> ids;
    for (int row = 0; row < table.rowCount(); ++row)
        ids.append(table.idAt(row));
    return ids;
}

int rowOf(const DeviceTable &table, const QString &id)
{
    for (int row = 0; row < table.rowCount(); ++row) {
        if (table.idAt(row) == id)
            return row;
    }
    return -1;
}

void mark(DeviceTable &table, const QString &id, bool on = true)
{
    table.item(rowOf(table, id), DeviceTable::NumberColumn)
        ->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

} // namespace

class tst_DeviceTable : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyRegistry();
    void filter_data();
    void filter();
    void cells();
    void statusCell();
    void probeFailureInStatusCell();
    void marksSurviveOnlyShownRows();
    void headerCheckActsOnShownRows();
    void checkedIdsIncludeSelection();
    void sorting_data();
    void sorting();
    void rowButtonsCarryTheId();
    void rowButtonsComeWithTheView();
    void namesTakeRoomFromRoomyColumns();

private:
    // Fills the registry with the fixture devices, in the given order.
    void fillRegistry(bool reversed = false);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DeviceStore> m_store;
    std::unique_ptr<DeviceTable> m_table;
};

void tst_DeviceTable::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<DeviceStore>();
    m_store->path = m_dir->filePath(QStringLiteral("vistora.json"));
    m_table = std::make_unique<DeviceTable>(m_store.get());
    m_table->resize(1200, 400);
}

void tst_DeviceTable::cleanup()
{
    m_table.reset();
    m_store.reset();
    m_dir.reset();
}

void tst_DeviceTable::fillRegistry(bool reversed)
{
    m_store->groups = {
        {kStore, QStringLiteral("Склад"), QString()},
        {kGate, QStringLiteral("Ворота"), kStore},
        {kYard, QStringLiteral("Двор"), QString()},
    };
    QVector<DeviceInfo> devices = fixtureDevices();
    if (reversed)
        std::reverse(devices.begin(), devices.end());
    m_store->devices = devices;
}

void tst_DeviceTable::emptyRegistry()
{
    QSignalSpy marks(m_table.get(), &DeviceTable::marksChanged);
    m_table->fill(QString(), QString());
    QCOMPARE(m_table->rowCount(), 0);
    QCOMPARE(m_table->columnCount(), int(DeviceTable::ColumnCount));
    QCOMPARE(m_table->headerCheckBox()->checkState(), Qt::Unchecked);
    QVERIFY(!m_table->headerCheckBox()->isEnabled());
    QCOMPARE(marks.count(), 1);
}

void tst_DeviceTable::filter_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QVector<QString>>("shown");

    const QVector<QString> all{kNine, kTen, kNamed, kNoHost, kTop};
    QTest::newRow("everything") << QString() << QString() << all;
    QTest::newRow("blanks only count as empty") << QStringLiteral("   ") << QString() << all;
    QTest::newRow("inside a host") << QStringLiteral("0.1") << QString() << QVector<QString>{kTen};
    QTest::newRow("trimmed, name ignoring case")
        << QStringLiteral("  КАМЕРА ") << QString() << QVector<QString>{kNine};
    QTest::newRow("model") << QStringLiteral("tr-d") << QString() << QVector<QString>{kNamed};
    QTest::newRow("serial") << QStringLiteral("a108") << QString() << QVector<QString>{kNine};
    QTest::newRow("group with its subgroups")
        << QString() << kStore << QVector<QString>{kNine, kTen};
    QTest::newRow("subgroup alone") << QString() << kGate << QVector<QString>{kTen};
    QTest::newRow("group and search")
        << QStringLiteral("127.0.0.9") << kStore << QVector<QString>{kNine};
    QTest::newRow("search outside the group")
        << QStringLiteral("alpha") << kStore << QVector<QString>{};
    QTest::newRow("no match") << QStringLiteral("nothing") << QString() << QVector<QString>{};
}

void tst_DeviceTable::filter()
{
    QFETCH(QString, search);
    QFETCH(QString, group);
    QFETCH(QVector<QString>, shown);
    fillRegistry();
    m_table->fill(search, group);
    QCOMPARE(shownIds(*m_table), shown);
    // Running numbers follow the registry order of the rows shown.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *number = m_table->item(row, DeviceTable::NumberColumn);
        QCOMPARE(number->text(), QString::number(row + 1));
        QCOMPARE(number->data(DeviceTable::kSortRole).toLongLong(), qint64(row + 1));
    }
}

void tst_DeviceTable::cells()
{
    fillRegistry();
    m_store->groups.removeLast(); // "Двор" is gone: its device shows the top level
    m_table->fill(QString(), QString());

    const auto text = [this](const QString &id, int column) {
        return m_table->item(rowOf(*m_table, id), column)->text();
    };
    QCOMPARE(text(kNine, DeviceTable::NameColumn), QStringLiteral("Камера Вход"));
    QCOMPARE(text(kNine, DeviceTable::HostColumn), QStringLiteral("127.0.0.9"));
    QCOMPARE(text(kNine, DeviceTable::TypeColumn), QStringLiteral("IPC"));
    QCOMPARE(text(kNine, DeviceTable::VendorColumn), QStringLiteral("Hikvision"));
    QCOMPARE(text(kNamed, DeviceTable::VendorColumn), QStringLiteral("TRASSIR"));
    QCOMPARE(text(kNine, DeviceTable::ModelColumn), QStringLiteral("DS-2CD2043"));
    QCOMPARE(text(kTen, DeviceTable::ModelColumn), QStringLiteral("N/A"));
    QCOMPARE(text(kNine, DeviceTable::PortColumn), QStringLiteral("8000"));
    QCOMPARE(text(kTen, DeviceTable::ChannelsColumn), QStringLiteral("16"));
    QCOMPARE(text(kNine, DeviceTable::SerialColumn), QStringLiteral("SN-A108"));
    QCOMPARE(text(kNoHost, DeviceTable::SerialColumn), QStringLiteral("N/A"));

    const auto toolTip = [this](const QString &id) {
        return m_table->item(rowOf(*m_table, id), DeviceTable::NameColumn)->toolTip();
    };
    QCOMPARE(toolTip(kTen), QStringLiteral("Склад / Ворота"));
    QCOMPARE(toolTip(kTop), QStringLiteral("По умолчанию"));
    QCOMPARE(toolTip(kNamed), QStringLiteral("По умолчанию"));

    const auto sortKey = [this](const QString &id, int column) {
        return m_table->item(rowOf(*m_table, id), column)->data(DeviceTable::kSortRole);
    };
    QCOMPARE(sortKey(kTen, DeviceTable::HostColumn).toLongLong(), qint64(0x7f00000a));
    QVERIFY(!sortKey(kNamed, DeviceTable::HostColumn).isValid());
    QVERIFY(!sortKey(kNoHost, DeviceTable::HostColumn).isValid());
    QCOMPARE(sortKey(kTen, DeviceTable::ChannelsColumn).toLongLong(), qint64(16));
    QVERIFY(!sortKey(kTen, DeviceTable::PortColumn).isValid());

    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    const QTableWidgetItem *host = m_table->item(0, DeviceTable::HostColumn);
    QCOMPARE(Qt::Alignment(host->textAlignment()), centred);
    QVERIFY(Qt::Alignment(m_table->item(0, DeviceTable::NameColumn)->textAlignment()) != centred);
    QVERIFY(m_table->item(0, DeviceTable::NumberColumn)->flags() & Qt::ItemIsUserCheckable);
    QVERIFY(m_table->verticalHeader()->isHidden());
    QCOMPARE(m_table->horizontalHeaderItem(0)->text(), QStringLiteral("      №"));
    QCOMPARE(m_table->horizontalHeaderItem(DeviceTable::HostColumn)->text(),
             QStringLiteral("IP / домен"));
}

void tst_DeviceTable::statusCell()
{
    fillRegistry();
    m_store->online.insert(kNine, DeviceStore::StatusOnline);
    m_store->online.insert(kTen, DeviceStore::StatusOffline);
    m_table->fill(QString(), QString());

    const auto status = [this](const QString &id) {
        return m_table->item(rowOf(*m_table, id), DeviceTable::StatusColumn);
    };
    QCOMPARE(status(kNine)->text(), QStringLiteral("Онлайн"));
    QVERIFY(!status(kNine)->icon().isNull());
    QCOMPARE(status(kTen)->text(), QStringLiteral("Оффлайн"));
    QCOMPARE(status(kTop)->text(), QStringLiteral("Проверка…"));
    QVERIFY(status(kTop)->icon().isNull());
    QCOMPARE(status(kTop)->data(DeviceTable::kSortRole).toLongLong(), qint64(0));

    // Ascending: unknown, then online, then offline.
    m_table->sortItems(DeviceTable::StatusColumn, Qt::AscendingOrder);
    const QVector<QString> order = shownIds(*m_table);
    QCOMPARE(order.mid(3), (QVector<QString>{kNine, kTen}));

    m_store->setOnline(kTop, true);
    m_table->updateStatusCell(kTop);
    QCOMPARE(status(kTop)->text(), QStringLiteral("Онлайн"));
    QCOMPARE(status(kTop)->data(DeviceTable::kSortRole).toLongLong(), qint64(1));
    m_table->updateStatusCell(QStringLiteral("d-unknown")); // no row: nothing happens
}

// A failed identification shows in the row's status while the dot keeps
// telling reachability, and its reason in the tool tip, until a later probe
// succeeds or the device goes.
void tst_DeviceTable::probeFailureInStatusCell()
{
    fillRegistry();
    m_store->online.insert(kNine, DeviceStore::StatusOnline);
    m_table->fill(QString(), QString());
    const auto status = [this](const QString &id) {
        return m_table->item(rowOf(*m_table, id), DeviceTable::StatusColumn);
    };
    const QString reason = QStringLiteral("Dahua API: неверный логин/пароль\nONVIF: нет ответа");
    m_table->setProbeError(kNine, reason);
    QCOMPARE(status(kNine)->text(), QStringLiteral("Ошибка опроса"));
    QCOMPARE(status(kNine)->toolTip(), QStringLiteral("Онлайн. Опрос не удался:\n") + reason);
    QCOMPARE(status(kNine)->foreground().color(), QColor(Theme::kWarning));
    QVERIFY(!status(kNine)->icon().isNull()); // still online
    QCOMPARE(status(kNine)->data(DeviceTable::kSortRole).toLongLong(), qint64(1));
    QVERIFY(status(kTen)->toolTip().isEmpty());

    // Kept across refills and reachability changes.
    m_table->fill(QString(), QString());
    m_store->setOnline(kNine, false);
    m_table->updateStatusCell(kNine);
    QCOMPARE(status(kNine)->text(), QStringLiteral("Ошибка опроса"));
    QVERIFY(status(kNine)->toolTip().startsWith(QStringLiteral("Оффлайн. Опрос не удался:")));

    // A probe that succeeds clears it.
    m_table->setProbeError(kNine, QString());
    QCOMPARE(status(kNine)->text(), QStringLiteral("Оффлайн"));
    QVERIFY(status(kNine)->toolTip().isEmpty());

    // A removed device takes its failure along: the same id added again starts clean.
    m_table->setProbeError(kTen, reason);
    const DeviceInfo ten = *m_store->device(kTen);
    m_store->devices.erase(std::remove_if(m_store->devices.begin(), m_store->devices.end(),
                                          [](const DeviceInfo &d) { return d.id == kTen; }),
                           m_store->devices.end());
    m_table->fill(QString(), QString());
    m_store->devices.append(ten);
    m_table->fill(QString(), QString());
    QCOMPARE(status(kTen)->text(), QStringLiteral("Проверка…"));
}

void tst_DeviceTable::marksSurviveOnlyShownRows()
{
    fillRegistry();
    m_table->fill(QString(), QString());
    mark(*m_table, kNine);
    mark(*m_table, kTop);
    QCOMPARE(m_table->markedIds(), (QVector<QString>{kNine, kTop}));

    m_table->fill(QString(), QString()); // a refill keeps the marks of rows still shown
    QCOMPARE(m_table->markedIds(), (QVector<QString>{kNine, kTop}));

    m_table->fill(QStringLiteral("Камера"), QString()); // Bravo is hidden
    QCOMPARE(m_table->markedIds(), QVector<QString>{kNine});
    m_table->fill(QString(), QString());
    QCOMPARE(m_table->markedIds(), QVector<QString>{kNine});
}

void tst_DeviceTable::headerCheckActsOnShownRows()
{
    fillRegistry();
    m_table->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_table.get()));
    QCheckBox *box = m_table->headerCheckBox();
    QSignalSpy marks(m_table.get(), &DeviceTable::marksChanged);

    m_table->fill(QString(), kStore);
    QVERIFY(box->isEnabled());
    QCOMPARE(box->checkState(), Qt::Unchecked);

    mark(*m_table, kTen);
    QCOMPARE(box->checkState(), Qt::PartiallyChecked);
    QVERIFY(marks.count() >= 2);

    box->click(); // not all marked: marks every row shown
    QCOMPARE(box->checkState(), Qt::Checked);
    QCOMPARE(m_table->markedIds(), (QVector<QString>{kNine, kTen}));

    m_table->fill(QString(), QString()); // rows outside the group were never marked
    QCOMPARE(m_table->markedIds(), (QVector<QString>{kNine, kTen}));
    QCOMPARE(box->checkState(), Qt::PartiallyChecked);

    m_table->fill(QString(), kStore);
    QCOMPARE(box->checkState(), Qt::Checked);
    box->click(); // all marked: unmarks them
    QCOMPARE(box->checkState(), Qt::Unchecked);
    QVERIFY(m_table->markedIds().isEmpty());

    // The box sits over the first header section.
    QTRY_VERIFY(box->isVisible());
    QVERIFY(box->geometry().left() >= 0);
    QVERIFY(box->geometry().right() < m_table->columnWidth(DeviceTable::NumberColumn));
}

void tst_DeviceTable::checkedIdsIncludeSelection()
{
    fillRegistry();
    m_table->fill(QString(), QString());
    mark(*m_table, kTop);
    m_table->selectRow(rowOf(*m_table, kTen));
    QCOMPARE(m_table->markedIds(), QVector<QString>{kTop});
    QCOMPARE(m_table->checkedIds(), (QVector<QString>{kTen, kTop}));
}

void tst_DeviceTable::sorting_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QVector<QString>>("ascending");

    // IPv4 hosts numerically and before names; names as text.
    QTest::newRow("host") << int(DeviceTable::HostColumn)
                          << QVector<QString>{kTop, kNine, kTen, kNoHost, kNamed};
    QTest::newRow("channels numerically") << int(DeviceTable::ChannelsColumn)
                                          << QVector<QString>{kNoHost, kNine, kTop, kNamed, kTen};
    // Ports have no key: they compare as text.
    QTest::newRow("port as text") << int(DeviceTable::PortColumn)
                                  << QVector<QString>{kTen, kNoHost, kNamed, kNine, kTop};
    QTest::newRow("serial as text") << int(DeviceTable::SerialColumn)
                                    << QVector<QString>{kTen, kNamed, kNoHost, kNine, kTop};
}

void tst_DeviceTable::sorting()
{
    QFETCH(int, column);
    QFETCH(QVector<QString>, ascending);
    QVector<QString> descending = ascending;
    std::reverse(descending.begin(), descending.end());

    for (const bool reversed : {false, true}) {
        fillRegistry(reversed);
        m_table->fill(QString(), QString());
        m_table->sortItems(column, Qt::AscendingOrder);
        QCOMPARE(shownIds(*m_table), ascending);
        m_table->sortItems(column, Qt::DescendingOrder);
        QCOMPARE(shownIds(*m_table), descending);
        // A refill keeps the chosen order.
        m_table->fill(QString(), QString());
        QCOMPARE(shownIds(*m_table), descending);
        // "№" sorts back to registry order.
        m_table->sortItems(DeviceTable::NumberColumn, Qt::AscendingOrder);
        QVector<QString> registryOrder;
        for (const DeviceInfo &device : m_store->devices)
            registryOrder.append(device.id);
        QCOMPARE(shownIds(*m_table), registryOrder);
    }
}

void tst_DeviceTable::rowButtonsComeWithTheView()
{
    // A long registry: the rows far below get their buttons once scrolled to.
    constexpr int kRows = 400;
    for (int i = 0; i < kRows; ++i) {
        DeviceInfo d;
        d.id = QStringLiteral("many-%1").arg(i, 3, 10, QLatin1Char('0'));
        d.name = d.id;
        d.host = QStringLiteral("127.0.1.%1").arg(i % 250 + 1);
        m_store->devices.append(d);
    }
    m_table->fill(QString(), QString());
    m_table->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_table.get()));
    const int last = m_table->rowCount() - 1;
    QCOMPARE(last, kRows - 1);
    QTRY_VERIFY(m_table->cellWidget(0, DeviceTable::ButtonsColumn));
    QVERIFY(!m_table->cellWidget(last, DeviceTable::ButtonsColumn));

    m_table->scrollToBottom();
    QTRY_VERIFY(m_table->cellWidget(last, DeviceTable::ButtonsColumn));
    const QList<QToolButton *> buttons =
        m_table->cellWidget(last, DeviceTable::ButtonsColumn)->findChildren<QToolButton *>();
    QCOMPARE(buttons.size(), 5);
    QSignalSpy edits(m_table.get(), &DeviceTable::editRequested);
    buttons.first()->click();
    QTRY_COMPARE(edits.count(), 1);
    QCOMPARE(edits.first().first().toString(), m_table->idAt(last));
}

// On a narrow table the stretching name column gets its longest name from
// the serial, model and address columns, each down to what it needs
// itself; a wide one keeps the designed widths, and a column the operator
// sized keeps that size.
void tst_DeviceTable::namesTakeRoomFromRoomyColumns()
{
    fillRegistry();
    m_store->devices[0].name = QStringLiteral("Камера у главного въезда на склад");
    constexpr int kNarrow = 1300; // room for the name only with what the others spare
    m_table->resize(kNarrow, m_table->height());
    m_table->fill(QString(), QString());
    m_table->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_table.get()));
    const auto *view = static_cast<const QAbstractItemView *>(m_table.get());
    const auto needs = [view, this](int column) {
        return std::max(m_table->horizontalHeader()->sectionSizeHint(column),
                        view->sizeHintForColumn(column));
    };
    const int nameNeeds = view->sizeHintForColumn(DeviceTable::NameColumn);
    QTRY_VERIFY2(m_table->columnWidth(DeviceTable::NameColumn) >= nameNeeds,
                 qPrintable(QString::number(m_table->columnWidth(DeviceTable::NameColumn))));
    constexpr int kDesigned = 170; // "Модель" and "Серийный №"
    QVERIFY(m_table->columnWidth(DeviceTable::SerialColumn) < kDesigned);
    for (int column :
         {DeviceTable::HostColumn, DeviceTable::ModelColumn, DeviceTable::SerialColumn})
        QVERIFY2(m_table->columnWidth(column) >= needs(column),
                 qPrintable(QString::number(column)));

    constexpr int kWide = 1900;
    m_table->resize(kWide, m_table->height());
    QTRY_COMPARE(m_table->columnWidth(DeviceTable::SerialColumn), kDesigned);
    QCOMPARE(m_table->columnWidth(DeviceTable::ModelColumn), kDesigned);

    constexpr int kDragged = 240;
    m_table->horizontalHeader()->resizeSection(DeviceTable::ModelColumn, kDragged);
    m_table->resize(kNarrow, m_table->height());
    m_table->fill(QString(), QString());
    QTest::qWait(50);
    QCOMPARE(m_table->columnWidth(DeviceTable::ModelColumn), kDragged);
    QCOMPARE(m_table->columnWidth(DeviceTable::SerialColumn), kDesigned);
}

void tst_DeviceTable::rowButtonsCarryTheId()
{
    fillRegistry();
    m_table->fill(QString(), QString());
    const int row = rowOf(*m_table, kTen);
    QWidget *cell = m_table->cellWidget(row, DeviceTable::ButtonsColumn);
    QVERIFY(cell);
    const QList<QToolButton *> buttons = cell->findChildren<QToolButton *>();
    QCOMPARE(buttons.size(), 5);

    struct Expected {
        const char *name;
        const char *toolTip;
        void (DeviceTable::*signal)(const QString &);
    };
    const Expected expected[] = {
        {"edit", "Изменить", &DeviceTable::editRequested},
        {"info", "Свойства: модель, ПО, каналы, диски, NTP", &DeviceTable::propertiesRequested},
        {"web", "Веб-интерфейс устройства", &DeviceTable::webRequested},
        {"refresh", "Определить модель и каналы", &DeviceTable::probeRequested},
        {"trash", "Удалить", &DeviceTable::removeRequested},
    };
    for (int i = 0; i < 5; ++i) {
        QToolButton *button = buttons.at(i);
        QCOMPARE(button->objectName(), QString::fromLatin1(expected[i].name));
        QCOMPARE(button->toolTip(), QString::fromUtf8(expected[i].toolTip));
        QSignalSpy spy(m_table.get(), expected[i].signal);
        button->click();
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), kTen);
    }

    // A double click on a row asks to edit its device.
    QSignalSpy edit(m_table.get(), &DeviceTable::editRequested);
    emit m_table->cellDoubleClicked(rowOf(*m_table, kNine), DeviceTable::HostColumn);
    QCOMPARE(edit.count(), 1);
    QCOMPARE(edit.at(0).at(0).toString(), kNine);
}

QTEST_MAIN(tst_DeviceTable)
#include "tst_DeviceTable.moc"
