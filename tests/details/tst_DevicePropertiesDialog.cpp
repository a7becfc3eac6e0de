#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "core/WorkerThreads.h"
#include "details/DevicePropertiesDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include <atomic>
#include <memory>

// The properties window filled with hand-made details. Its devices are
// TRASSIR servers, whose query ends at once without a request, so no test
// here touches the network; the stream checks run through the probe seam.
class tst_DevicePropertiesDialog : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void banner_data();
    void banner();
    void bannerKeepsTheWindowSmall();
    void disks_data();
    void disks();
    void channelsTab();
    void oneWindowPerDevice();
    void removalCloses();
    void aliasInPlace_data();
    void aliasInPlace();
    void readOnlyNames();
    void operatorSeesOnlyAllowedChannels();
    void reportWithoutPassword();
    void secondCheckDropsFirst();
    void refreshAndCloseDuringCheck();
    void exitDuringCheck();

private:
    DevicePropertiesDialog *open(bool canEdit = true);
    static DeviceDetails channelDetails(int count, QVector<int> offline = {});

    std::unique_ptr<DeviceStore> store;
    QString deviceId;
};

namespace {

const QString kPassword = QStringLiteral("Pa55-w0rd!");

// A probe that waits while held, then answers "OK: <tag>".
struct HeldProbe {
    std::atomic<bool> held{true};
    std::atomic<int> calls{0};
};

} // namespace

void tst_DevicePropertiesDialog::init()
{
    store = std::make_unique<DeviceStore>();
    DeviceInfo device;
    device.name = QStringLiteral("Склад <b>");
    device.vendor = QStringLiteral("trassir_server");
    device.type = QStringLiteral("NVR");
    device.host = QStringLiteral("127.0.0.41");
    device.user = QStringLiteral("viewer");
    device.password = kPassword;
    device.channels = 4;
    device.channelNames = {{1, QStringLiteral("Двор")}, {2, QStringLiteral("Ворота")}};
    deviceId = store->addDevice(device);
}

void tst_DevicePropertiesDialog::cleanup()
{
    DevicePropertiesDialog::setStreamProbe({});
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<DevicePropertiesDialog *>(widget))
            delete widget;
    }
    store.reset();
}

DevicePropertiesDialog *tst_DevicePropertiesDialog::open(bool canEdit)
{
    DevicePropertiesDialog::showFor(store.get(), deviceId, canEdit, nullptr);
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<DevicePropertiesDialog *>(widget))
            return dialog;
    }
    return nullptr;
}

DeviceDetails tst_DevicePropertiesDialog::channelDetails(int count, QVector<int> offline)
{
    DeviceDetails d;
    d.ok = true;
    d.source = QStringLiteral("Hikvision ISAPI");
    for (int n = 1; n <= count; ++n) {
        ChannelDetail c;
        c.number = n;
        c.online = offline.contains(n) ? 0 : 1;
        c.state = offline.contains(n) ? QStringLiteral("Нет связи") : QStringLiteral("В сети");
        c.address = QStringLiteral("10.0.0.%1").arg(n);
        c.protocol = n == 1 ? QStringLiteral("HIKVISION") : QString();
        c.main.codec = QStringLiteral("H.264");
        c.main.width = 1920;
        c.main.height = 1080;
        d.channels << c;
    }
    return d;
}

void tst_DevicePropertiesDialog::banner_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("disksQueried");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("border");

    QTest::newRow("clean, disks unknown")
        << true << QStringList() << QStringList() << false << ""
        << "<span style='color:#2ecc40'>✔ Неисправностей не обнаружено (состояние дисков "
           "неизвестно)</span>"
        << "#2ecc40";
    QTest::newRow("clean, disks known")
        << true << QStringList() << QStringList() << true << ""
        << "<span style='color:#2ecc40'>✔ Неисправностей не обнаружено</span>"
        << "#2ecc40";
    QTest::newRow("warnings only")
        << true << QStringList() << QStringList{"Часы <спешат>"} << false << ""
        << "<span style='color:#f5b041'>● Часы &lt;спешат&gt;</span>"
        << "#f39c12";
    QTest::newRow("fault and warning")
        << true << QStringList{"Диск «1»: ОШИБКА"} << QStringList{"часы"} << true << ""
        << "<b style='color:#ff6b5b'>⚠ Диск «1»: ОШИБКА</b><br><span "
           "style='color:#f5b041'>● часы</span>"
        << "#e74c3c";
    QStringList many;
    for (int i = 1; i <= 60000; ++i)
        many << QStringLiteral("Диск «%1»: ОШИБКА").arg(i);
    QString shown;
    for (int i = 1; i <= 5; ++i)
        shown += QStringLiteral("<b style='color:#ff6b5b'>⚠ Диск «%1»: ОШИБКА</b><br>").arg(i);
    QTest::newRow("sixty thousand faults: five lines and a count")
        << true << many << QStringList{"w"} << true << "" << shown + "<span>…и ещё 59996</span>"
        << "#e74c3c";
    QTest::newRow("a long line is cut")
        << true << QStringList() << QStringList{QString(300, QLatin1Char('<'))} << true << ""
        << "<span style='color:#f5b041'>● " + QString(199, QLatin1Char('<')).toHtmlEscaped() +
               "…</span>"
        << "#f39c12";
    QTest::newRow("failed, two lines")
        << false << QStringList() << QStringList{"w"} << false
        << "Hikvision ISAPI недоступен (0)\nONVIF: нет ответа"
        << "<span style='color:#f5b041'>● w</span><br><span style='color:#ff6b5b'>Hikvision ISAPI "
           "недоступен (0)<br>ONVIF: нет ответа</span>"
        << "#e74c3c";
}

void tst_DevicePropertiesDialog::banner()
{
    QFETCH(bool, ok);
    QFETCH(QStringList, faults);
    QFETCH(QStringList, warnings);
    QFETCH(bool, disksQueried);
    QFETCH(QString, error);
    QFETCH(QString, text);
    QFETCH(QString, border);
    DevicePropertiesDialog *dialog = open();
    QVERIFY(dialog);
    DeviceDetails d;
    d.ok = ok;
    d.faults = faults;
    d.warnings = warnings;
    d.disksQueried = disksQueried;
    d.error = error;
    dialog->fill(d);
    QVERIFY(!dialog->banner->isHidden());
    QCOMPARE(dialog->banner->text(), text);
    QVERIFY(dialog->banner->styleSheet().contains(QStringLiteral("1px solid ") + border));
    QCOMPARE(dialog->statusLabel->text(),
             ok ? QStringLiteral("Получено: , ") + QTime::currentTime().toString("HH:mm:ss")
                : QStringLiteral("Не удалось получить сведения с устройства"));
}

// However much a device reports, the banner stays a few lines high and the
// window keeps its size, with every button on the screen.
void tst_DevicePropertiesDialog::bannerKeepsTheWindowSmall()
{
    DevicePropertiesDialog *dialog = open();
    DeviceDetails d;
    d.ok = true;
    for (int i = 0; i < 60000; ++i)
        d.faults << QStringLiteral("Диск «%1»: ").arg(i) + QString(500, QLatin1Char('x'));
    QStringList numbers;
    for (int i = 1; i <= 2000; ++i)
        numbers << QString::number(i);
    d.warnings << QStringLiteral("Нет связи с каналами: ") + numbers.join(QStringLiteral(", "));
    dialog->fill(d);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY2(dialog->banner->height() < 300, qPrintable(QString::number(dialog->banner->height())));
    QVERIFY(dialog->minimumSizeHint().width() <= 1000);
    QVERIFY(dialog->minimumSizeHint().height() <= 640);
    QVERIFY(dialog->width() <= 1000 && dialog->height() <= 640);
}

void tst_DevicePropertiesDialog::disks_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("queried");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("danger");
    QTest::newRow("recorder, none found") << "NVR" << true << "Диски не обнаружены" << true;
    QTest::newRow("camera, no card") << "IPC" << true << "Карта памяти не установлена" << false;
    QTest::newRow("not queried") << "NVR" << false << "Устройство не сообщает сведения о дисках"
                                 << false;
}

void tst_DevicePropertiesDialog::disks()
{
    QFETCH(QString, type);
    QFETCH(bool, queried);
    QFETCH(QString, text);
    QFETCH(bool, danger);
    DeviceInfo device = *store->device(deviceId);
    device.type = type;
    store->updateDevice(device);
    DevicePropertiesDialog *dialog = open();
    DeviceDetails d;
    d.ok = true;
    d.disksQueried = queried;
    dialog->fill(d);
    QCOMPARE(dialog->disksTable->rowCount(), 1);
    QTableWidgetItem *item = dialog->disksTable->item(0, 1);
    QCOMPARE(item->text(), text);
    QCOMPARE(dialog->disksTable->columnSpan(0, 1), 6);
    QCOMPARE(item->foreground().color() == Theme::kDanger, danger);
    QCOMPARE(dialog->tabs->tabText(2), QStringLiteral("Диски"));

    // One disk of 0 MB and one with unknown free space: no percentages.
    DiskDetail empty;
    empty.name = QStringLiteral("HDD 1");
    empty.totalMB = 0;
    empty.freeMB = 0;
    DiskDetail unknown;
    unknown.name = QStringLiteral("HDD 2");
    unknown.totalMB = 2048;
    unknown.fault = true;
    d.disks = {empty, unknown};
    dialog->fill(d);
    QCOMPARE(dialog->disksTable->item(0, 4)->text(), QStringLiteral("0 МБ"));
    QCOMPARE(dialog->disksTable->item(1, 4)->text(), QString());
    QCOMPARE(dialog->disksTable->item(1, 1)->foreground().color(), QColor(Theme::kDanger));
    QCOMPARE(dialog->tabs->tabText(2), QStringLiteral("Диски (2)"));
    QVERIFY(dialog->reportText().contains(QStringLiteral("HDD 2 | 2,0 ГБ | свободно ")));
}

void tst_DevicePropertiesDialog::channelsTab()
{
    DeviceInfo device = *store->device(deviceId);
    device.channels = 8;
    store->updateDevice(device);
    DevicePropertiesDialog *dialog = open();
    dialog->fill(channelDetails(8, {3, 7}));
    QCOMPARE(dialog->tabs->tabText(1), QStringLiteral("Каналы (8, без связи 2)"));
    QCOMPARE(dialog->channelsTable->rowCount(), 8);
    QCOMPARE(dialog->channelsTable->item(2, 4)->foreground().color(), QColor(Theme::kDanger));
    QCOMPARE(dialog->channelsTable->item(0, 3)->text(), QStringLiteral("10.0.0.1 (HIKVISION)"));
    // The device's own name comes from the registry when the answer has none.
    QCOMPARE(dialog->channelsTable->item(1, 2)->text(), QStringLiteral("Ворота"));
    QCOMPARE(dialog->channelsTable->item(0, 5)->data(Qt::UserRole + 2).toString(),
             QStringLiteral("H.264 · 1920×1080 · без звука"));
    QCOMPARE(dialog->networkTable->item(0, 1)->text(),
             QStringLiteral("Устройство не сообщило сетевые настройки"));
    // The report's line keeps the answer's empty name.
    QVERIFY(dialog->reportText().contains(QStringLiteral("\n2 |  | 10.0.0.2 | В сети | осн.: ")));
}

void tst_DevicePropertiesDialog::oneWindowPerDevice()
{
    DevicePropertiesDialog *first = open();
    QVERIFY(first);
    first->showMinimized();
    DevicePropertiesDialog::showFor(store.get(), deviceId, true, nullptr);
    int windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        windows += qobject_cast<DevicePropertiesDialog *>(widget) ? 1 : 0;
    QCOMPARE(windows, 1);
    QTRY_VERIFY(!first->isMinimized());

    DeviceInfo other;
    other.vendor = QStringLiteral("trassir_server");
    other.host = QStringLiteral("127.0.0.42");
    const QString otherId = store->addDevice(other);
    DevicePropertiesDialog::showFor(store.get(), otherId, true, nullptr);
    windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        windows += qobject_cast<DevicePropertiesDialog *>(widget) ? 1 : 0;
    QCOMPARE(windows, 2);

    const QPointer<DevicePropertiesDialog> closed(first);
    first->close();
    QTRY_VERIFY(!closed);
    DevicePropertiesDialog::showFor(store.get(), deviceId, true, nullptr);
    bool reopened = false;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<DevicePropertiesDialog *>(widget);
        reopened = reopened || (dialog && dialog->deviceId == deviceId);
    }
    QVERIFY(reopened);
}

void tst_DevicePropertiesDialog::removalCloses()
{
    const QPointer<DevicePropertiesDialog> dialog(open());
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Свойства: Склад <b>"));
    QCOMPARE(dialog->summaryLabel->text(),
             QStringLiteral("Сетевой регистратор · 127.0.0.41:80 · каналов: 4 · ● проверка связи"));
    store->removeDevices({deviceId});
    QTRY_VERIFY(!dialog);
}

void tst_DevicePropertiesDialog::aliasInPlace_data()
{
    QTest::addColumn<QString>("entered");
    QTest::addColumn<QString>("alias");
    QTest::newRow("own name with blanks removes") << "  Двор "
                                                  << "";
    QTest::newRow("blanks remove") << "   "
                                   << "";
    QTest::newRow("new name kept, trimmed") << " Двор-2 "
                                            << "Двор-2";
}

void tst_DevicePropertiesDialog::aliasInPlace()
{
    QFETCH(QString, entered);
    QFETCH(QString, alias);
    store->setChannelAlias(deviceId, 1, QStringLiteral("Старое"));
    DevicePropertiesDialog *dialog = open(true);
    dialog->fill(channelDetails(4));
    QTableWidgetItem *item = dialog->channelsTable->item(0, 1);
    QCOMPARE(item->text(), QStringLiteral("Старое"));
    QVERIFY(item->flags() & Qt::ItemIsEditable);
    QVERIFY(dialog->channelsTable->editTriggers() & QAbstractItemView::DoubleClicked);
    QVERIFY(dialog->channelsTable->editTriggers() & QAbstractItemView::EditKeyPressed);
    item->setText(entered);
    QCOMPARE(store->device(deviceId)->channelAliases.value(1), alias);
    // The refill comes from the queued names signal.
    QTRY_COMPARE(dialog->channelsTable->item(0, 1)->text(), alias);
}

void tst_DevicePropertiesDialog::readOnlyNames()
{
    DevicePropertiesDialog *dialog = open(false);
    dialog->fill(channelDetails(2));
    QCOMPARE(dialog->channelsTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    QTableWidgetItem *item = dialog->channelsTable->item(0, 1);
    QVERIFY(!(item->flags() & Qt::ItemIsEditable));
    QCOMPARE(item->toolTip(), QStringLiteral("Своё имя канала (только на этом компьютере)"));
    item->setText(QStringLiteral("Чужое"));
    QVERIFY(store->device(deviceId)->channelAliases.isEmpty());
}

void tst_DevicePropertiesDialog::operatorSeesOnlyAllowedChannels()
{
    DeviceStore::User admin;
    admin.name = QStringLiteral("admin");
    admin.role = QStringLiteral("admin");
    DeviceStore::User op;
    op.name = QStringLiteral("op");
    op.role = QStringLiteral("operator");
    op.allCams = false;
    op.cams = QStringList{channelId(deviceId, 3)};
    op.allArch = false;
    store->users = {admin, op};
    store->securityEnabled = true;
    store->setViewer(QStringLiteral("op"));
    DevicePropertiesDialog *dialog = open(false);
    dialog->fill(channelDetails(4));
    QCOMPARE(dialog->channelsTable->rowCount(), 1);
    QCOMPARE(dialog->channelsTable->item(0, 0)->text(), QStringLiteral("3"));
    QCOMPARE(dialog->tabs->tabText(1), QStringLiteral("Каналы (1)"));
    const QString report = dialog->reportText();
    QVERIFY(report.contains(QStringLiteral("\n3 | ")));
    QVERIFY(!report.contains(QStringLiteral("10.0.0.1")));
    QVERIFY(!report.contains(QStringLiteral("10.0.0.4")));
}

void tst_DevicePropertiesDialog::reportWithoutPassword()
{
    DevicePropertiesDialog *dialog = open();
    store->setChannelAlias(deviceId, 1, QStringLiteral("Двор"));
    DeviceDetails d = channelDetails(2, {2});
    d.info = {{QStringLiteral("Модель"), QStringLiteral("DS-1")}};
    d.time = {{QStringLiteral("NTP-сервер"), QStringLiteral("pool.ntp.org")}};
    d.faults = QStringList{QStringLiteral("Диск «1»: ОШИБКА")};
    dialog->fill(d);
    QPushButton *copy = dialog->reportButton;
    copy->click();
    const QString report = QGuiApplication::clipboard()->text();
    QCOMPARE(report, dialog->reportText());
    QVERIFY(report.startsWith(QStringLiteral("Устройство: Склад <b> (127.0.0.41)\nОтчёт от ")));
    QVERIFY(report.contains(
        QStringLiteral(", источник: Hikvision ISAPI\nНЕИСПРАВНОСТЬ: Диск «1»: ОШИБКА\n\n")));
    QVERIFY(report.contains(QStringLiteral("\n\n== Устройство ==\nМодель: DS-1")));
    QVERIFY(report.contains(QStringLiteral("\n\n== Время и NTP ==\nNTP-сервер: pool.ntp.org")));
    QVERIFY(report.contains(QStringLiteral(
        "\n\n== Каналы ==\n1 | Двор [] | 10.0.0.1 HIKVISION | В сети | осн.: H.264 · 1920×1080 · "
        "без звука\n2 |  | 10.0.0.2 | Нет связи | осн.: ")));
    QVERIFY(!report.contains(kPassword));
    QVERIFY(!report.endsWith(QLatin1Char('\n')));
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("Отчёт скопирован в буфер обмена"));
}

void tst_DevicePropertiesDialog::secondCheckDropsFirst()
{
    auto probe = std::make_shared<HeldProbe>();
    DevicePropertiesDialog::setStreamProbe([probe](const QString &, bool, int) {
        const int call = ++probe->calls;
        if (call == 1) {
            while (probe->held.load())
                QThread::msleep(5);
            return QStringLiteral("OK: FIRST");
        }
        return QStringLiteral("Ошибка: SECOND");
    });
    DeviceInfo device = *store->device(deviceId);
    device.channels = 1;
    store->updateDevice(device);
    DevicePropertiesDialog *dialog = open();
    dialog->fill(channelDetails(1));
    dialog->streamButton->click();
    QTRY_COMPARE(probe->calls.load(), 1);
    QCOMPARE(dialog->channelsTable->item(0, 5)->text(),
             QStringLiteral("H.264 · 1920×1080 · без звука  · проверка…"));
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("Проверка потоков: осталось 1"));
    dialog->streamButton->click();
    QTRY_COMPARE(dialog->statusLabel->text(), QStringLiteral("Проверка потоков завершена"));
    QTableWidgetItem *cell = dialog->channelsTable->item(0, 5);
    QCOMPARE(cell->text(), QStringLiteral("H.264 · 1920×1080 · без звука"));
    QCOMPARE(cell->foreground().color(), QColor(Theme::kDanger));
    QCOMPARE(cell->toolTip(), QStringLiteral("Настройки устройства: H.264 · 1920×1080 · без "
                                             "звука\nФактически по RTSP: Ошибка: SECOND"));
    probe->held = false; // the first run's answer comes now and is dropped
    QTest::qWait(200);
    QCOMPARE(cell->toolTip().contains(QLatin1String("FIRST")), false);
    QCOMPARE(dialog->statusLabel->text(), QStringLiteral("Проверка потоков завершена"));
}

void tst_DevicePropertiesDialog::refreshAndCloseDuringCheck()
{
    auto probe = std::make_shared<HeldProbe>();
    DevicePropertiesDialog::setStreamProbe([probe](const QString &, bool, int) {
        ++probe->calls;
        while (probe->held.load())
            QThread::msleep(5);
        return QStringLiteral("OK: LATE");
    });
    DevicePropertiesDialog *dialog = open();
    dialog->fill(channelDetails(2));
    dialog->streamButton->click();
    QTRY_VERIFY(probe->calls.load() >= 1);
    dialog->refreshButton->click(); // the TRASSIR query ends at once
    QCOMPARE(dialog->statusLabel->text(),
             QStringLiteral("Не удалось получить сведения с устройства"));
    probe->held = false;
    QTRY_COMPARE(probe->calls.load(), 2);
    QTest::qWait(200);
    QCOMPARE(dialog->statusLabel->text(),
             QStringLiteral("Не удалось получить сведения с устройства"));

    // Closed during a check: the answers find no window.
    probe->held = true;
    probe->calls = 0;
    dialog->fill(channelDetails(2));
    dialog->streamButton->click();
    QTRY_VERIFY(probe->calls.load() >= 1);
    const QPointer<DevicePropertiesDialog> gone(dialog);
    dialog->close();
    QTRY_VERIFY(!gone);
    probe->held = false;
    QTRY_COMPARE(probe->calls.load(), 2);
    QTest::qWait(200);
}

void tst_DevicePropertiesDialog::exitDuringCheck()
{
    auto probe = std::make_shared<HeldProbe>();
    DevicePropertiesDialog::setStreamProbe([probe](const QString &, bool, int) {
        ++probe->calls;
        // A probe gives up once the program stops its workers.
        while (!WorkerThreads::stopping())
            QThread::msleep(5);
        return QStringLiteral("OK: AFTER EXIT");
    });
    DevicePropertiesDialog *dialog = open();
    dialog->fill(channelDetails(4));
    dialog->streamButton->click(); // 4 checks: all running on the pool
    QTRY_COMPARE(probe->calls.load(), 4);
    QCOMPARE(WorkerThreads::running(), 4);
    QCOMPARE(WorkerThreads::shutdown(20000), 0);
    QTest::qWait(100);
    // Nothing was handed back after the stop.
    QVERIFY(dialog->channelsTable->item(0, 5)->text().endsWith(QStringLiteral("проверка…")));
    WorkerThreads::resetForTest();
}

QTEST_MAIN(tst_DevicePropertiesDialog)
#include "tst_DevicePropertiesDialog.moc"
