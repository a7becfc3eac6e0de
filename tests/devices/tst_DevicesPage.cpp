#include "ScriptedPrompts.h"
#include "common/LitBox.h"
#include "core/DeviceStore.h"
#include "core/ElidedLabel.h"
#include "core/Theme.h"
#include "devices/DeviceTable.h"
#include "devices/DevicesPage.h"
#include "discovery/ProbeQueue.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {

const QString kStore = QStringLiteral("g-store"); // "Склад"
const QString kGate = QStringLiteral("g-gate");   // "Ворота" below the store
const QString kNine = QStringLiteral("d-nine");   // 127.0.0.9, Склад
const QString kTen = QStringLiteral("d-ten");     // 127.0.0.10, Ворота
const QString kTop = QStringLiteral("d-top");     // 127.0.0.2, top level

// Port 9 (discard) listens nowhere on the loopback: every probe is refused.
constexpr int kClosedPort = 9;

DeviceInfo deviceOf(const QString &id, const QString &name, const QString &host,
                    const QString &group)
{
    DeviceInfo device;
    device.id = id;
    device.name = name;
    device.host = host;
    device.group = group;
    device.port = kClosedPort;
    device.httpPort = kClosedPort;
    device.rtspPort = kClosedPort;
    return device;
}

QVector<QString> shownIds(const DeviceTable &table)
{
    QVector<QString> ids;
    for (int row = 0; row < table.rowCount(); ++row)
        ids.append(table.idAt(row));
    return ids;
}

// Brighter than the dark theme's surfaces in some channel: icons and texts.
constexpr int kLit = 120;

// The lit box of the leftmost drawing in the image: up to the first
// columns without a lit pixel after it (an icon before its text).
QRect firstDrawing(const QImage &image)
{
    constexpr int kGap = 3;
    QRect box;
    int dark = 0;
    for (int x = 0; x < image.width() && dark < kGap; ++x) {
        const QRect column = litBox(image, QRect(x, 0, 1, image.height()), kLit);
        if (column.isEmpty()) {
            dark = box.isEmpty() ? 0 : dark + 1;
            continue;
        }
        box |= column;
        dark = 0;
    }
    return box;
}

int rowOf(const DeviceTable &table, const QString &id)
{
    for (int row = 0; row < table.rowCount(); ++row) {
        if (table.idAt(row) == id)
            return row;
    }
    return -1;
}

} // namespace

class tst_DevicesPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void toolRow();
    void groupFilterKeptById();
    void searchAndCounters();
    void addsInABurstRefillOnce();
    void filledWhenFirstShown();
    void removeChecked();
    void rowButtons();
    void webButtonRefusesABadHost();
    void probeEveryDeviceWhenNothingIsChecked();
    void checkThatFoundSomethingSaysSo();
    void readableAt1600();
    void toolRowFitsALaptop();
    void laptopShowsNamesAndTheRoundSummary();
    void operationIconsAsLargeAsTheToolRows();
    void emptyRegistryShowsTheWaysIn();

private:
    QToolButton *tool(const char *name) const;
    void chooseGroup(const QString &groupId);
    // Until the search field's clear button has faded to what its text asks.
    void waitForSearchFade();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DeviceStore> m_store;
    std::unique_ptr<ProbeQueue> m_queue;
    std::unique_ptr<DevicesPage> m_page;
    ScriptedPrompts m_prompts;
    DeviceTable *m_table = nullptr;
    QVector<QUrl> m_opened;
    QVector<QString> m_properties;
};

void tst_DevicesPage::initTestCase()
{
    // Drawn as the program draws it: its fonts, style and style sheet.
    Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
}

void tst_DevicesPage::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<DeviceStore>();
    m_store->path = m_dir->filePath(QStringLiteral("vistora.json"));
    m_store->groups = {{kStore, QStringLiteral("Склад"), QString()},
                       {kGate, QStringLiteral("Ворота"), kStore}};
    m_store->devices = {
        deviceOf(kNine, QStringLiteral("Камера Вход"), QStringLiteral("127.0.0.9"), kStore),
        deviceOf(kTen, QStringLiteral("Регистратор"), QStringLiteral("127.0.0.10"), kGate),
        deviceOf(kTop, QStringLiteral("Bravo"), QStringLiteral("127.0.0.2"), QString()),
    };
    m_queue = std::make_unique<ProbeQueue>(m_store.get());
    m_prompts = ScriptedPrompts();
    m_page = std::make_unique<DevicesPage>(m_store.get(), m_queue.get());
    m_page->setPrompts(&m_prompts);
    m_opened.clear();
    m_properties.clear();
    m_page->hooks.openUrl = [this](const QUrl &url) {
        m_opened.append(url);
        return true;
    };
    m_page->hooks.showProperties = [this](DeviceStore *, const QString &id, bool canEdit,
                                          QWidget *) {
        QVERIFY(canEdit);
        m_properties.append(id);
    };
    m_table = m_page->findChild<DeviceTable *>();
    QVERIFY(m_table);
}

void tst_DevicesPage::cleanup()
{
    if (m_page)
        waitForSearchFade();
    m_page.reset();
    m_queue.reset();
    m_store.reset();
    m_dir.reset();
}

void tst_DevicesPage::waitForSearchFade()
{
    // The search field's clear button fades in or out on an animation of the
    // toolkit's own, with no parent, that is deleted only once it has run:
    // let it run out, or the last test leaves it behind when the program
    // ends. Its end value shows at its last step; one fade at a time, as a
    // second one started at once may show its end value at its start.
    QLineEdit *search = m_page->findChild<QLineEdit *>();
    const qreal shown = search->text().isEmpty() ? 0.0 : 1.0;
    for (QToolButton *clear : search->findChildren<QToolButton *>())
        QTRY_COMPARE(clear->property("opacity").toReal(), shown);
}

QToolButton *tst_DevicesPage::tool(const char *name) const
{
    QWidget *row = m_page->findChild<QWidget *>(QStringLiteral("ToolRow"));
    return row ? row->findChild<QToolButton *>(QString::fromLatin1(name)) : nullptr;
}

void tst_DevicesPage::chooseGroup(const QString &groupId)
{
    auto *filter = m_page->findChild<QComboBox *>();
    const int index = filter->findData(groupId);
    QVERIFY(index >= 0);
    filter->setCurrentIndex(index);
    emit filter->activated(index);
}

void tst_DevicesPage::toolRow()
{
    QStringList texts;
    for (const char *name : {"scan", "add", "trash", "import", "export", "refresh"}) {
        QToolButton *button = tool(name);
        QVERIFY2(button, name);
        texts << button->text();
    }
    QCOMPARE(texts,
             (QStringList{"Сканер сети", "Добавить", "Удалить", "Импорт", "Экспорт", "Опросить"}));
    // The scanner opens at once into a network search, so it is only seen
    // enabled here (its dialog has its own tests).
    QVERIFY(tool("scan")->isEnabled());
    QVERIFY(tool("import")->isEnabled());
    QMenu *menu = tool("export")->menu();
    QVERIFY(menu);
    QCOMPARE(tool("export")->popupMode(), QToolButton::InstantPopup);
    const QList<QAction *> entries = menu->actions();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0)->text(), QStringLiteral("Полное дерево (перенос на другой ПК)…"));
    QVERIFY(entries.at(0)->isEnabled());
    QCOMPARE(entries.at(1)->text(), QStringLiteral("Таблица CSV…"));
    QVERIFY(entries.at(1)->isEnabled());

    // The tree entry reaches the tree file export, the CSV entry the list
    // export, and the import button the import entry; each asks for a file.
    entries.at(0)->trigger();
    entries.at(1)->trigger();
    tool("import")->click();
    QCOMPARE(m_prompts.kinds(), (QStringList{"save", "save", "open"}));
    QCOMPARE(m_prompts.shown.at(0).proposedName, QStringLiteral("zorare-devices.zorare"));
    QCOMPARE(m_prompts.shown.at(1).proposedName, QStringLiteral("devices.csv"));
}

void tst_DevicesPage::groupFilterKeptById()
{
    auto *filter = m_page->findChild<QComboBox *>();
    QCOMPARE(filter->count(), 3);
    QCOMPARE(filter->itemText(0), QStringLiteral("Все группы"));
    QCOMPARE(filter->itemText(2), QStringLiteral("Склад / Ворота"));

    chooseGroup(kStore);
    QCOMPARE(shownIds(*m_table), (QVector<QString>{kNine, kTen}));

    // A new group before it moves its entry; the choice follows the id.
    m_store->groups.prepend({QStringLiteral("g-new"), QStringLiteral("Новая"), QString()});
    DeviceInfo added =
        deviceOf(QString(), QStringLiteral("Новая камера"), QStringLiteral("127.0.0.20"), kGate);
    const QString addedId = m_store->addDevice(added);
    QTRY_COMPARE(shownIds(*m_table), (QVector<QString>{kNine, kTen, addedId}));
    QCOMPARE(filter->currentData().toString(), kStore);

    // The chosen group is gone: back to every group.
    m_store->removeGroup(kStore);
    QTRY_COMPARE(filter->currentIndex(), 0);
    QCOMPARE(m_table->rowCount(), 4);
}

void tst_DevicesPage::searchAndCounters()
{
    QLabel *totalLabel = nullptr;
    QLabel *onlineLabel = nullptr;
    for (QLabel *label : m_page->findChildren<QLabel *>()) {
        if (label->text().startsWith(QStringLiteral("Все устройства")))
            totalLabel = label;
        else if (label->text().startsWith(QStringLiteral("Онлайн")))
            onlineLabel = label;
    }
    QVERIFY(totalLabel && onlineLabel);
    QCOMPARE(totalLabel->text(), QStringLiteral("Все устройства: <b style='color:white'>3</b>"));
    QCOMPARE(onlineLabel->text(), QStringLiteral("Онлайн: <b style='color:#2ecc40'>0</b>"));

    m_page->findChild<QLineEdit *>()->setText(QStringLiteral(" регистр "));
    QCOMPARE(shownIds(*m_table), QVector<QString>{kTen});
    m_table->item(0, DeviceTable::NumberColumn)->setCheckState(Qt::Checked);
    // The total counts the registry, not the rows shown.
    QCOMPARE(totalLabel->text(), QStringLiteral("Все устройства: <b style='color:white'>3</b>"
                                                "  ·  отмечено: <b style='color:white'>1</b>"));

    m_store->setOnline(kTen, true);
    QTRY_COMPARE(onlineLabel->text(), QStringLiteral("Онлайн: <b style='color:#2ecc40'>1</b>"));
    QCOMPARE(m_table->item(0, DeviceTable::StatusColumn)->text(), QStringLiteral("Онлайн"));
}

void tst_DevicesPage::addsInABurstRefillOnce()
{
    const int before = m_page->rebuildPasses();
    // As the network scanner adds what it found: one signal per device.
    constexpr int kFound = 12;
    for (int i = 0; i < kFound; ++i) {
        m_store->addDevice(deviceOf(QString(), QStringLiteral("Найдена %1").arg(i),
                                    QStringLiteral("127.0.0.%1").arg(60 + i),
                                    i % 2 == 0 ? kStore : QString()));
    }
    QTRY_COMPARE(m_page->rebuildPasses(), before + 1);
    QCoreApplication::processEvents();
    QCOMPARE(m_page->rebuildPasses(), before + 1);
    QCOMPARE(m_table->rowCount(), 3 + kFound);

    DevicesPage fresh(m_store.get(), m_queue.get());
    const auto *freshTable = fresh.findChild<DeviceTable *>();
    QCOMPARE(shownIds(*m_table), shownIds(*freshTable));
    for (int row = 0; row < m_table->rowCount(); ++row) {
        for (int column = 0; column < m_table->columnCount(); ++column) {
            const QTableWidgetItem *item = m_table->item(row, column);
            const QTableWidgetItem *freshItem = freshTable->item(row, column);
            QCOMPARE(item ? item->text() : QString(), freshItem ? freshItem->text() : QString());
        }
    }
}

void tst_DevicesPage::filledWhenFirstShown()
{
    DevicesPage page(m_store.get(), m_queue.get(), nullptr, DevicesPage::Fill::WhenShown);
    const auto *table = page.findChild<DeviceTable *>();
    QCOMPARE(table->rowCount(), 0);

    // Changes while hidden wait for the show too.
    m_store->addDevice(
        deviceOf(QString(), QStringLiteral("Новая"), QStringLiteral("127.0.0.70"), kStore));
    QTRY_COMPARE(page.rebuildPasses(), 1);
    QCOMPARE(table->rowCount(), 0);

    page.show();
    QCOMPARE(table->rowCount(), 4);
    QTRY_COMPARE(shownIds(*table), shownIds(*m_table));

    // Once shown, it follows the registry even while hidden again.
    page.hide();
    m_store->removeDevices({kTen});
    QTRY_COMPARE(table->rowCount(), 3);
}

void tst_DevicesPage::removeChecked()
{
    // Nothing marked or selected: refused without a question.
    tool("trash")->click();
    QCOMPARE(m_prompts.kinds(), QStringList{"information"});
    QCOMPARE(m_prompts.shown.last().title, QStringLiteral("Удаление"));
    QCOMPARE(m_prompts.shown.last().text,
             QStringLiteral("Отметьте или выделите устройства для удаления."));

    m_table->item(rowOf(*m_table, kNine), DeviceTable::NumberColumn)->setCheckState(Qt::Checked);
    m_table->selectRow(rowOf(*m_table, kTop));
    m_prompts.yesNo.enqueue(false);
    tool("trash")->click();
    QCOMPARE(m_prompts.shown.last().kind, QStringLiteral("yesno"));
    QCOMPARE(m_prompts.shown.last().text, QStringLiteral("Удалить устройств: 2?"));
    QCOMPARE(m_store->devices.size(), 3);

    m_prompts.yesNo.enqueue(true);
    tool("trash")->click();
    QCOMPARE(m_store->devices.size(), 1);
    QCOMPARE(m_store->devices.first().id, kTen);
    QTRY_COMPARE(shownIds(*m_table), QVector<QString>{kTen});
}

void tst_DevicesPage::rowButtons()
{
    const auto click = [this](const QString &id, const char *name) {
        QWidget *cell = m_table->cellWidget(rowOf(*m_table, id), DeviceTable::ButtonsColumn);
        cell->findChild<QToolButton *>(QString::fromLatin1(name))->click();
    };

    click(kTen, "info");
    QTRY_COMPARE(m_properties, QVector<QString>{kTen});

    click(kNine, "web");
    QTRY_COMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first().toString(), QStringLiteral("http://127.0.0.9:9/"));

    // The delete button asks about the one device; No keeps it.
    click(kTop, "trash");
    QTRY_COMPARE(m_prompts.of(QStringLiteral("yesno")).size(), 1);
    QCOMPARE(m_prompts.shown.last().text, QStringLiteral("Удалить устройство «Bravo»?"));
    QCOMPARE(m_store->devices.size(), 3);
    m_prompts.yesNo.enqueue(true);
    click(kTop, "trash");
    QTRY_COMPARE(m_store->devices.size(), 2);
    QVERIFY(!m_store->device(kTop));
}

void tst_DevicesPage::webButtonRefusesABadHost()
{
    m_store->devices[0].host = QStringLiteral("evil.example/@other");
    m_page->rebuild();
    QWidget *cell = m_table->cellWidget(rowOf(*m_table, kNine), DeviceTable::ButtonsColumn);
    cell->findChild<QToolButton *>(QStringLiteral("web"))->click();
    QTRY_COMPARE(m_prompts.of(QStringLiteral("warning")).size(), 1);
    QVERIFY(m_opened.isEmpty());
}

void tst_DevicesPage::probeEveryDeviceWhenNothingIsChecked()
{
    QLabel *hint = m_page->findChild<QLabel *>(QStringLiteral("Hint"));
    QVERIFY(hint);
    QVERIFY(hint->text().isEmpty());
    QSignalSpy progress(m_queue.get(), &ProbeQueue::progress);
    QSignalSpy probed(m_queue.get(), &ProbeQueue::probed);

    // Two of three rows hidden: the probe still takes every device.
    m_page->findChild<QLineEdit *>()->setText(QStringLiteral("Bravo"));
    QCOMPARE(m_table->rowCount(), 1);
    tool("refresh")->click();
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.first().first().toInt(), 3);
    QCOMPARE(hint->text(), QStringLiteral("Опрос устройств: осталось 3"));

    // Closed ports: every probe fails, the hint says so when the queue is
    // done, and each row's status why.
    QTRY_COMPARE_WITH_TIMEOUT(progress.last().first().toInt(), 0, 120000);
    QCOMPARE(hint->text(),
             QStringLiteral("Опрос завершён: не удалось 3 из 3 — причина в подсказке «Статус»"));
    QCOMPARE(probed.count(), 3);
    m_page->findChild<QLineEdit *>()->clear();
    for (const QList<QVariant> &args : qAsConst(probed)) {
        const QTableWidgetItem *status =
            m_table->item(rowOf(*m_table, args.at(0).toString()), DeviceTable::StatusColumn);
        QCOMPARE(status->text(), QStringLiteral("Ошибка опроса"));
        QVERIFY2(status->toolTip().endsWith(QStringLiteral("Опрос не удался:\n") +
                                            args.at(2).toString()),
                 qPrintable(status->toolTip()));
    }

    // The idle queue's repeated count keeps the summary; the next round that
    // succeeds clears it, and the row's failure.
    emit m_queue->progress(0);
    QVERIFY(!hint->text().isEmpty());
    emit m_queue->progress(1);
    emit m_queue->probed(kTop, true, QString());
    emit m_queue->progress(0);
    QVERIFY(hint->text().isEmpty());
    QCOMPARE(m_table->item(rowOf(*m_table, kTop), DeviceTable::StatusColumn)->text(),
             QStringLiteral("Проверка…"));
}

// A check that succeeded and tells what it found (a device's streams
// measured) says it in the status cell's tool tip; a later failure says why
// instead, and the next success without a word clears both.
void tst_DevicesPage::checkThatFoundSomethingSaysSo()
{
    m_store->setOnline(kTop, true);
    const auto status = [this] {
        return m_table->item(rowOf(*m_table, kTop), DeviceTable::StatusColumn);
    };
    const QString found = QStringLiteral("Потоки проверены · транспорт UDP");
    emit m_queue->probed(kTop, true, found);
    QCOMPARE(status()->text(), QStringLiteral("Онлайн"));
    QCOMPARE(status()->toolTip(), QStringLiteral("Онлайн\n") + found);
    m_page->rebuild();
    QCOMPARE(status()->toolTip(), QStringLiteral("Онлайн\n") + found);

    const QString why = QStringLiteral("Видео основного потока не получено (TCP: тайм-аут, UDP: "
                                       "тайм-аут)");
    emit m_queue->probed(kTop, false, why);
    QCOMPARE(status()->text(), QStringLiteral("Ошибка опроса"));
    QCOMPARE(status()->toolTip(), QStringLiteral("Онлайн. Опрос не удался:\n") + why);
    emit m_queue->probed(kTop, true, QString());
    QCOMPARE(status()->text(), QStringLiteral("Онлайн"));
    QVERIFY(status()->toolTip().isEmpty());
}

// On a 1366-pixel laptop screen the whole tool row stays inside the page:
// every button, the filters and both counters.
void tst_DevicesPage::toolRowFitsALaptop()
{
    m_page->resize(1366, 700);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    auto *row = m_page->findChild<QWidget *>(QStringLiteral("ToolRow"));
    QVERIFY(row);
    QVERIFY2(row->minimumSizeHint().width() <= 1366,
             qPrintable(QString::number(row->minimumSizeHint().width())));
    QTRY_COMPARE(row->width(), m_page->contentsRect().width());
    for (QWidget *child : row->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!child->isVisible())
            continue;
        QVERIFY2(row->rect().contains(child->geometry()),
                 qPrintable(child->objectName() + QLatin1Char(' ') +
                            QString::number(child->geometry().right())));
    }
}

// A laptop's page: the names have their width, taken from columns with
// room to spare, and a round's summary reads whole under the table.
void tst_DevicesPage::laptopShowsNamesAndTheRoundSummary()
{
    m_store->devices[0].model = QStringLiteral("DS-2CD2143G2-I");
    m_page->rebuild();
    m_page->resize(1366, 700);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    const auto *view = static_cast<const QAbstractItemView *>(m_table);
    QTRY_VERIFY2(m_table->columnWidth(DeviceTable::NameColumn) >=
                     view->sizeHintForColumn(DeviceTable::NameColumn),
                 qPrintable(QStringLiteral("%1 < %2")
                                .arg(m_table->columnWidth(DeviceTable::NameColumn))
                                .arg(view->sizeHintForColumn(DeviceTable::NameColumn))));
    // What gave way still shows its header and cells whole.
    QHeaderView *header = m_table->horizontalHeader();
    for (int column :
         {DeviceTable::HostColumn, DeviceTable::ModelColumn, DeviceTable::SerialColumn}) {
        const int needs =
            std::max(header->sectionSizeHint(column), view->sizeHintForColumn(column));
        QVERIFY2(m_table->columnWidth(column) >= needs,
                 qPrintable(m_table->horizontalHeaderItem(column)->text()));
    }

    auto *hint = m_page->findChild<ElidedLabel *>(QStringLiteral("Hint"));
    QVERIFY(hint);
    emit m_queue->progress(1);
    emit m_queue->probed(kTop, false, QStringLiteral("Dahua API недоступен (нет ответа за 6 с)"));
    emit m_queue->progress(0);
    const QString summary =
        QStringLiteral("Опрос завершён: не удалось 1 из 1 — причина в подсказке «Статус»");
    QCOMPARE(hint->text(), summary);
    QTRY_VERIFY(hint->isVisible());
    QTRY_COMPARE(hint->shownText(), summary);
    QCOMPARE(hint->toolTip(), summary);
    QVERIFY(m_page->rect().contains(QRect(hint->mapTo(m_page.get(), QPoint()), hint->size())));
}

// The row buttons' icons are drawn as large as the tool row's: "refresh"
// and "trash" are in both.
void tst_DevicesPage::operationIconsAsLargeAsTheToolRows()
{
    m_page->resize(1366, 700);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    QWidget *cell = m_table->cellWidget(0, DeviceTable::ButtonsColumn);
    QVERIFY(cell);
    for (const char *name : {"refresh", "trash"}) {
        QToolButton *inRow = cell->findChild<QToolButton *>(QString::fromLatin1(name));
        QToolButton *inToolRow = tool(name);
        QVERIFY(inRow && inToolRow);
        QCOMPARE(inRow->iconSize(), inToolRow->iconSize());
        QTRY_VERIFY(inRow->isVisible());
        const QRect drawn = litBox(inRow->grab().toImage(), inRow->rect(), kLit);
        const QRect expected = firstDrawing(inToolRow->grab().toImage());
        QVERIFY2(std::abs(drawn.width() - expected.width()) <= 1 &&
                     std::abs(drawn.height() - expected.height()) <= 1,
                 qPrintable(QStringLiteral("%1: %2x%3 against %4x%5")
                                .arg(QLatin1String(name))
                                .arg(drawn.width())
                                .arg(drawn.height())
                                .arg(expected.width())
                                .arg(expected.height())));
    }
}

void tst_DevicesPage::readableAt1600()
{
    m_store->setOnline(kNine, true);
    m_store->setOnline(kTen, false);
    m_page->resize(1600, 900);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));

    // Every header shows its whole text (the theme pads sections by 6 pixels
    // on each side), and the status cell its text with its dot.
    QHeaderView *header = m_table->horizontalHeader();
    const QFontMetrics metrics(header->font());
    constexpr int kSectionPadding = 2 * 6;
    for (int column = 0; column < DeviceTable::ColumnCount; ++column) {
        const QString text = m_table->horizontalHeaderItem(column)->text();
        QVERIFY2(header->sectionSize(column) >= metrics.horizontalAdvance(text) + kSectionPadding,
                 qPrintable(text));
    }
    // What the view itself needs for the widest status cell in it.
    const int statusNeeds =
        static_cast<QAbstractItemView *>(m_table)->sizeHintForColumn(DeviceTable::StatusColumn);
    QVERIFY2(statusNeeds <= m_table->columnWidth(DeviceTable::StatusColumn),
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(statusNeeds)
                            .arg(m_table->columnWidth(DeviceTable::StatusColumn))));

    // The probe hint takes no room from the search field.
    auto *search = m_page->findChild<QLineEdit *>();
    auto *hint = m_page->findChild<QLabel *>(QStringLiteral("Hint"));
    QVERIFY(search && hint);
    const int width = search->width();
    emit m_queue->progress(1234);
    QCOMPARE(hint->text(), QStringLiteral("Опрос устройств: осталось 1234"));
    QTest::qWait(50);
    QCOMPARE(search->width(), width);
    QVERIFY(hint->width() > 0);
    emit m_queue->progress(0);
    QTest::qWait(50);
    QCOMPARE(search->width(), width);
}

void tst_DevicesPage::emptyRegistryShowsTheWaysIn()
{
    m_page->resize(1200, 700);
    m_page->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    const auto hintButtons = [this] {
        QStringList texts;
        for (QPushButton *button : m_table->viewport()->findChildren<QPushButton *>())
            if (button->isVisibleTo(m_page.get()))
                texts << button->text();
        return texts;
    };
    // Devices: no hint.
    QCOMPARE(hintButtons(), QStringList());

    m_store->removeDevices({kNine, kTen, kTop});
    QTRY_COMPARE(hintButtons(), (QStringList{"Добавить", "Сканер сети"}));
    const QList<QLabel *> labels = m_table->viewport()->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    QVERIFY(labels.first()->isVisibleTo(m_page.get()));
    QVERIFY(labels.first()->text().contains(QStringLiteral("«Добавить»")));
    QVERIFY(labels.first()->text().contains(QStringLiteral("«Сканер сети»")));
    // In the middle of the empty table.
    QWidget *box = labels.first()->parentWidget();
    QVERIFY(qAbs(box->geometry().center().x() - m_table->viewport()->width() / 2) <= 1);

    // A search that hides every row is no empty registry.
    m_store->addDevice(
        deviceOf(QString(), QStringLiteral("Первая"), QStringLiteral("127.0.0.80"), QString()));
    QTRY_COMPARE(m_table->rowCount(), 1);
    QCOMPARE(hintButtons(), QStringList());
    m_page->findChild<QLineEdit *>()->setText(QStringLiteral("нет такой"));
    QCOMPARE(m_table->rowCount(), 0);
    QCOMPARE(hintButtons(), QStringList());
    waitForSearchFade(); // the clear button's fade-in, before its fade-out
    m_page->findChild<QLineEdit *>()->clear();
}

QTEST_MAIN(tst_DevicesPage)
#include "tst_DevicesPage.moc"
