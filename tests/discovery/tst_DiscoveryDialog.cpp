#include "common/ConfigDir.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/VendorProfile.h"
#include "discovery/DiscoveryDialog.h"
#include "discovery/HttpFingerprint.h"
#include "discovery/LanDiscovery.h"
#include "discovery/PortScanner.h"
#include "discovery/ProbeQueue.h"
#include "fakes/FakeDahuaDevice.h"
#include "fakes/FakeDiscoveryResponder.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/FakeOnvifDevice.h"
#include "fakes/PrivateNetwork.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 60000;
constexpr int kLongSearchMs = 600000; // the LAN search outlasts the test
const QString kNewText = QStringLiteral("новое");

// Feeds a dialog's sources as they would report.
struct Feed {
    DiscoveryDialog *dialog;
    void lan(const QString &ip, const QString &source, const QString &vendor,
             const QString &model = QString(), const QString &sender = QString(),
             const QString &note = QString()) const
    {
        FoundDevice d;
        d.ip = ip;
        d.source = source;
        d.vendor = vendor;
        d.model = model;
        d.sender = sender.isEmpty() ? ip : sender;
        d.note = note;
        LanDiscovery *current = dialog->findChild<LanDiscovery *>();
        QVERIFY(current);
        emit current->found(d);
    }
    void scan(const QString &host, const QList<int> &ports) const
    {
        emit dialog->findChild<PortScanner *>()->hostDone(host, ports);
    }
};

using Script = std::function<void(const Feed &)>;

QTableWidget *tableOf(DiscoveryDialog &dialog)
{
    return dialog.findChild<QTableWidget *>();
}

QString status(DiscoveryDialog &dialog)
{
    for (QLabel *label : dialog.findChildren<QLabel *>())
        if (label->text().startsWith(QStringLiteral("Найдено")) ||
            label->text().startsWith(QStringLiteral("Добавлено")) ||
            label->text().startsWith(QStringLiteral("<span")))
            return label->text();
    return QString();
}

// -1: no check box; else the check state.
int checkOf(QTableWidget *table, int row)
{
    QTableWidgetItem *first = table->item(row, 0);
    return first->flags().testFlag(Qt::ItemIsUserCheckable) ? int(first->checkState()) : -1;
}

QString title(const char *key)
{
    return VendorProfile::byKey(QLatin1String(key)).title;
}

// Each row as "cell|cell|…|check".
QStringList rowsOf(QTableWidget *table)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells.append(table->item(row, column) ? table->item(row, column)->text() : QString());
        cells.append(QString::number(checkOf(table, row)));
        rows.append(cells.join(QLatin1Char('|')));
    }
    return rows;
}

// The crowd of the far side: a Dahua camera, a Hikvision answer naming
// another address than its own, an ONVIF camera, and a recorder that only
// the port scan finds (10.77.0.5).
QVector<FakeDiscoveryResponder::Answer> crowdAnswers()
{
    using Responder = FakeDiscoveryResponder;
    return {
        {Responder::Dahua, "10.77.0.2",
         Responder::dahuaAnswer({{"IPv4Address", QJsonObject{{"IPAddress", "10.77.0.2"}}},
                                 {"DeviceType", "IPC-HFW2431S"},
                                 {"Mac", "a0-bd-1d-00-11-22"},
                                 {"HttpPort", 80}}),
         1},
        {Responder::Sadp, "10.77.0.3",
         Responder::sadpAnswer({{"IPv4Address", "10.77.0.33"}, {"DeviceDescription", "DS-2CD"}}),
         1},
        {Responder::Onvif, "10.77.0.4",
         Responder::onvifProbeMatch("http://10.77.0.4:8080/onvif/device_service",
                                    "onvif://www.onvif.org/name/Street"),
         1},
    };
}
const QStringList kCrowdTcp{"10.77.0.5:37777", "10.77.0.5:554"};
const QStringList kCrowdAddresses{"10.77.0.2/24", "10.77.0.3/24", "10.77.0.4/24", "10.77.0.5/24"};

} // namespace

Q_DECLARE_METATYPE(Script)

// The network scanner dialog, in a network namespace of its own: its window,
// how hits of the three sources merge into rows, the search's start and stop,
// and adding the ticked rows to a registry of 127.0.0.x devices.
class tst_DiscoveryDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowAndFirstSearch();
    void badRangesChangeNothing();
    void merge_data();
    void merge();
    void sortedAsTextWhenDone();
    void lateFingerprintAnswers();
    void doubleClickOpensTheWebPage_data();
    void doubleClickOpensTheWebPage();
    void contextMenuSelection();
    void addSelected_data();
    void addSelected();
    void failedProbeSaysWhyAndEnds();
    void addNeedsATickedRow();
    void vendorCellShowsItsName();
    void defaultRangesSkipVirtualAdapters();
    void ownSubnetsAndAnEmptyField_data();
    void ownSubnetsAndAnEmptyField();
    void searchFindsTheCrowd();
    void onvifPortAloneReachesTheProbe();
    void newUserTrial();

private:
    std::unique_ptr<DiscoveryDialog> makeDialog(int searchMs = kLongSearchMs);

    QTemporaryDir config;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<ProbeQueue> queue;
};

void tst_DiscoveryDialog::initTestCase()
{
    // The dialog multicasts and scans at once: never outside a namespace.
    if (!PrivateNetwork::active())
        QSKIP(qPrintable(PrivateNetwork::skipReason()));
    QVERIFY(PrivateNetwork::FarSide::onlyOwnInterfaces());
    startAs(QStringLiteral("Vistora"));
    useConfigDir(config.path());
    qRegisterMetaType<FoundDevice>();
}

void tst_DiscoveryDialog::init()
{
    QSettings().clear();
    store = std::make_unique<DeviceStore>();
    queue = std::make_unique<ProbeQueue>(store.get());
}

void tst_DiscoveryDialog::cleanup()
{
    queue.reset();
    store.reset();
}

std::unique_ptr<DiscoveryDialog> tst_DiscoveryDialog::makeDialog(int searchMs)
{
    auto dialog = std::make_unique<DiscoveryDialog>(store.get(), queue.get());
    dialog->searchMs = searchMs;
    dialog->openUrl = [](const QUrl &) { return true; };
    QCoreApplication::processEvents(); // the posted start
    return dialog;
}

void tst_DiscoveryDialog::windowAndFirstSearch()
{
    auto dialog = makeDialog(300);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Сканер сети"));
    QCOMPARE(dialog->size(), QSize(1040, 640));
    QTableWidget *table = tableOf(*dialog);
    QCOMPARE(table->columnCount(), 6);
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Модель / сведения"));
    // Running: LAN discovery alone, as the ranges field is empty here.
    QVERIFY(buttonWithText(dialog.get(), QStringLiteral("Остановить")));
    QCOMPARE(status(*dialog),
             QStringLiteral("Найдено: 0, из них новых: 0 — опрос Dahua / Hikvision / ONVIF…"));
    QVERIFY(dialog->findChild<QProgressBar *>()->isVisible() ||
            !dialog->isVisible()); // shown in a visible window
    // It ends saying why it scanned no address: the namespace's adapters
    // have no IPv4 subnet.
    QTRY_COMPARE_WITH_TIMEOUT(status(*dialog),
                              QStringLiteral("Найдено: 0, из них новых: 0 — перебор адресов не "
                                             "выполнялся: у сетевых адаптеров нет подсетей IPv4"),
                              kWaitMs);
    QVERIFY(buttonWithText(dialog.get(), QStringLiteral("Найти все камеры")));
    QCOMPARE(QSettings().value(QStringLiteral("discovery/ranges")).toString(), QString());
}

void tst_DiscoveryDialog::badRangesChangeNothing()
{
    auto dialog = makeDialog(300);
    Feed{dialog.get()}.scan(QStringLiteral("127.0.0.90"), {37777});
    QTRY_VERIFY_WITH_TIMEOUT(buttonWithText(dialog.get(), QStringLiteral("Найти все камеры")),
                             kWaitMs);
    QLineEdit *ranges =
        editWithPlaceholder(dialog.get(), QStringLiteral("например 192.168.1.1-254, 10.0.5.0/24"));
    QVERIFY(ranges);
    ranges->setText(QStringLiteral("127.0.0.0/7"));
    QTest::keyClick(ranges, Qt::Key_Return);
    QCOMPARE(status(*dialog),
             QStringLiteral("<span style='color:#e74c3c'>Неверная подсеть: 127.0.0.0/7</span>"));
    QCOMPARE(tableOf(*dialog)->rowCount(), 1);
    QVERIFY(!QSettings().contains(QStringLiteral("discovery/ranges")) ||
            QSettings().value(QStringLiteral("discovery/ranges")).toString().isEmpty());
    QVERIFY(!dialog->findChild<LanDiscovery *>());
}

void tst_DiscoveryDialog::merge_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("check");

    const QString a = QStringLiteral("127.0.0.50");
    QTest::newRow("SADP, then ports 8000 and 554") << Script([a](const Feed &f) {
        f.lan(a, "SADP", "hikvision", "DS-2CD");
        f.scan(a, {8000, 554});
    }) << 1 << title("hikvision") << "DS-2CD"
                                                   << "554, 8000  ·  SADP" << kNewText << 2;
    QTest::newRow("ONVIF guess, port 37777 wins, a later firm vendor does not")
        << Script([a](const Feed &f) {
               f.lan(a, "ONVIF", "onvif");
               f.scan(a, {37777});
               f.lan(a, "SADP", "hikvision");
           })
        << 1 << title("dahua") << ""
        << "37777  ·  ONVIF, SADP" << kNewText << 2;
    QTest::newRow("RTSP alone: a guessed ONVIF device")
        << Script([a](const Feed &f) { f.scan(a, {554}); }) << 1 << title("onvif") << ""
        << "554" << kNewText << 2;
    QTest::newRow("ports without a clue add to an existing row") << Script([a](const Feed &f) {
        f.lan(a, "Dahua", "dahua");
        f.scan(a, {80, 8899});
    }) << 1 << title("dahua") << ""
                                                                 << "80, 8899  ·  Dahua" << kNewText
                                                                 << 2;
    QTest::newRow("an answer from another address starts unticked")
        << Script([a](const Feed &f) {
               f.lan(a, "Dahua", "dahua", "IPC", "127.0.0.51", "ответ пришёл с адреса 127.0.0.51");
           })
        << 1 << title("dahua") << "IPC"
        << "Dahua"
        << "ответ пришёл с адреса 127.0.0.51" << 0;
    QTest::newRow("this computer through the scan")
        << Script([](const Feed &f) { f.scan("127.0.0.1", {37777}); }) << 0 << ""
        << ""
        << ""
        << "" << -1;
    QTest::newRow("an address in the registry")
        << Script([](const Feed &f) { f.scan("127.0.0.52", {8000}); }) << 1 << title("hikvision")
        << ""
        << "8000"
        << "уже добавлено" << -1;
    QTest::newRow("nothing but closed clues")
        << Script([a](const Feed &f) { f.scan(a, {8080}); }) << 0 << ""
        << ""
        << ""
        << "" << -1;
}

void tst_DiscoveryDialog::merge()
{
    QFETCH(Script, script);
    DeviceInfo known;
    known.host = QStringLiteral("127.0.0.52");
    store->addDevice(known);
    auto dialog = makeDialog();
    script(Feed{dialog.get()});
    QTableWidget *table = tableOf(*dialog);
    QTEST(table->rowCount(), "rows");
    if (table->rowCount() == 0)
        return;
    QTEST(table->item(0, 1)->text(), "vendor");
    QTEST(table->item(0, 2)->text(), "model");
    QTEST(table->item(0, 4)->text(), "ports");
    QTEST(table->item(0, 5)->text(), "state");
    QTEST(checkOf(table, 0), "check");
}

void tst_DiscoveryDialog::sortedAsTextWhenDone()
{
    auto dialog = makeDialog();
    const Feed feed{dialog.get()};
    feed.scan(QStringLiteral("127.0.0.2"), {37777});
    feed.scan(QStringLiteral("127.0.0.10"), {37777});
    QTableWidget *table = tableOf(*dialog);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("127.0.0.2")); // as they came
    dialog->stopAll();
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("127.0.0.10"));
    QCOMPARE(table->item(1, 0)->text(), QStringLiteral("127.0.0.2"));
    QVERIFY2(status(*dialog).startsWith(QStringLiteral("Найдено: 2, из них новых: 2")),
             qPrintable(status(*dialog)));
}

void tst_DiscoveryDialog::lateFingerprintAnswers()
{
    // Web servers on port 80, answering the first request slowly.
    FakeHttpServer dahua;
    QVERIFY(dahua.listen(QHostAddress(QStringLiteral("127.0.0.60")), 80));
    dahua.route("GET", QStringLiteral("/cgi-bin/magicBox.cgi"),
                [](const FakeHttpServer::Request &) {
                    return FakeHttpServer::text(200, "type=IPC-HDW1230\n");
                });
    dahua.setDelay(QStringLiteral("/cgi-bin/magicBox.cgi"), 400);
    FakeHttpServer plain;
    QVERIFY(plain.listen(QHostAddress(QStringLiteral("127.0.0.61")), 80));

    auto dialog = makeDialog();
    const Feed feed{dialog.get()};
    QTableWidget *table = tableOf(*dialog);

    // Port 80 alone: listed only when the answer names a maker.
    feed.scan(QStringLiteral("127.0.0.60"), {80});
    feed.scan(QStringLiteral("127.0.0.61"), {80});
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(status(*dialog).contains(QStringLiteral("определение производителя (2)")));
    // Stopped: the answers of this search still land.
    dialog->stopAll();
    QTRY_COMPARE_WITH_TIMEOUT(dahua.requests().size(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, kWaitMs);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("127.0.0.60"));
    QCOMPARE(table->item(0, 1)->text(), title("dahua"));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("IPC-HDW1230"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("80"));
    QTRY_VERIFY_WITH_TIMEOUT(plain.requests().size() >= 4, kWaitMs);
    QTest::qWait(100);
    QCOMPARE(table->rowCount(), 1);

    // A new search while an answer is awaited: Enter starts it, and the
    // answer belongs to the old table.
    QLineEdit *ranges =
        editWithPlaceholder(dialog.get(), QStringLiteral("например 192.168.1.1-254, 10.0.5.0/24"));
    dialog->searchMs = 50;
    QTest::keyClick(ranges, Qt::Key_Return);
    QCOMPARE(table->rowCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!status(*dialog).contains(QStringLiteral("опрос")), kWaitMs);
    dahua.clearLog();
    feed.scan(QStringLiteral("127.0.0.60"), {80});
    QTest::keyClick(ranges, Qt::Key_Return);
    QVERIFY(!status(*dialog).contains(QStringLiteral("определение производителя")));
    QTRY_COMPARE_WITH_TIMEOUT(dahua.requests().size(), 1, kWaitMs);
    QTest::qWait(600);
    QCOMPARE(table->rowCount(), 0);
}

void tst_DiscoveryDialog::doubleClickOpensTheWebPage_data()
{
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<QString>("url");
    QTest::newRow("port 8080") << 8080 << "http://127.0.0.70:8080/";
    QTest::newRow("port 80") << 80 << "http://127.0.0.70/";
    QTest::newRow("no port") << 0 << "http://127.0.0.70/";
}

void tst_DiscoveryDialog::doubleClickOpensTheWebPage()
{
    QFETCH(int, httpPort);
    auto dialog = makeDialog();
    QList<QUrl> opened;
    dialog->openUrl = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    FoundDevice d;
    d.ip = d.sender = QStringLiteral("127.0.0.70");
    d.source = QStringLiteral("SADP");
    d.vendor = QStringLiteral("hikvision");
    d.httpPort = httpPort;
    emit dialog->findChild<LanDiscovery *>()->found(d);
    QTableWidget *table = tableOf(*dialog);
    emit table->cellDoubleClicked(0, 3);
    QCOMPARE(opened.size(), 1);
    QTEST(opened.first().toString(), "url");
}

void tst_DiscoveryDialog::contextMenuSelection()
{
    auto dialog = makeDialog();
    dialog->show();
    const Feed feed{dialog.get()};
    for (int i = 1; i <= 4; ++i)
        feed.scan(QStringLiteral("127.0.0.%1").arg(80 + i), {554});
    QTableWidget *table = tableOf(*dialog);
    table->clearSelection();
    for (int row = 0; row < 3; ++row)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    auto pointAt = [table](int row) { return QPoint(5, table->rowViewportPosition(row) + 5); };

    // Inside the selection of three.
    std::unique_ptr<QMenu> menu(dialog->contextMenuAt(pointAt(1)));
    QVERIFY(menu);
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Производитель для выделенных (3)"));
    QAction *tick = actionNamed(*menu, QStringLiteral("Отметить выделенные"));
    QVERIFY(tick);
    QMenu *vendors = menu->actions().at(0)->menu();
    QCOMPARE(vendors->actions().size(), VendorProfile::all().size() - 1);
    // The by-hand vendor: marked, and no later hit changes it.
    vendors->actions().at(1)->trigger();
    for (int row = 0; row < 3; ++row)
        QCOMPARE(table->item(row, 1)->text(),
                 VendorProfile::all().at(1).title + QStringLiteral(" (вручную)"));
    feed.scan(QStringLiteral("127.0.0.81"), {37777});
    QCOMPARE(table->item(0, 1)->text(),
             VendorProfile::all().at(1).title + QStringLiteral(" (вручную)"));
    QCOMPARE(table->item(3, 1)->text(), title("onvif"));

    // Outside: that row alone.
    table->item(3, 0)->setCheckState(Qt::Unchecked);
    menu.reset(dialog->contextMenuAt(pointAt(3)));
    QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Производитель"));
    QCOMPARE(table->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(table->selectionModel()->selectedRows().at(0).row(), 3);
    actionNamed(*menu, QStringLiteral("Отметить"))->trigger();
    QCOMPARE(table->item(3, 0)->checkState(), Qt::Checked);
    // Nowhere near a row, nothing selected: no menu.
    table->clearSelection();
    QVERIFY(!dialog->contextMenuAt(QPoint(5, table->viewport()->height() - 2)));
}

void tst_DiscoveryDialog::addSelected_data()
{
    QTest::addColumn<QString>("chosenVendor"); // "" for "Как определил поиск"
    QTest::addColumn<bool>("probe");
    QTest::addColumn<QStringList>("vendors"); // of the added devices, in row order
    QTest::addColumn<QString>("status");

    QTest::newRow("as the search found, probed")
        << "" << true << QStringList{"onvif", "hikvision", "xiongmai"}
        << "Добавлено устройств: 3 — идёт определение моделей и каналов";
    QTest::newRow("one vendor for all but the by-hand row, not probed")
        << "dahua" << false << QStringList{"dahua", "dahua", "xiongmai"}
        << "Добавлено устройств: 3";
}

void tst_DiscoveryDialog::addSelected()
{
    QFETCH(QString, chosenVendor);
    QFETCH(bool, probe);
    const QString group = store->addGroup(QStringLiteral("Склад"), QString());
    DeviceInfo known;
    known.host = QStringLiteral("127.0.0.104");
    store->addDevice(known);

    auto dialog = makeDialog();
    const Feed feed{dialog.get()};
    const QString longModel(60, QLatin1Char('M'));
    feed.lan("127.0.0.101", "ONVIF", "onvif", longModel); // a guess
    FoundDevice sadp;
    sadp.ip = sadp.sender = QStringLiteral("127.0.0.102");
    sadp.source = QStringLiteral("SADP");
    sadp.vendor = QStringLiteral("hikvision");
    sadp.httpPort = 8080;
    emit dialog->findChild<LanDiscovery *>()->found(sadp);
    feed.scan("127.0.0.103", {554});
    feed.scan("127.0.0.104", {8000}); // in the registry
    feed.scan("127.0.0.105", {554});  // left unticked
    QTableWidget *table = tableOf(*dialog);
    dialog->setVendorManual({2}, QStringLiteral("xiongmai"));
    table->item(4, 0)->setCheckState(Qt::Unchecked);

    auto *password = [&]() -> QLineEdit * {
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
            if (edit->echoMode() == QLineEdit::Password)
                return edit;
        return nullptr;
    }();
    QVERIFY(password);
    password->setText(QStringLiteral(" s3cret "));
    QLineEdit *user = nullptr;
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
        if (edit->text() == QLatin1String("admin"))
            user = edit;
    QVERIFY(user);
    user->setText(QStringLiteral("  operator  "));
    const QList<QComboBox *> boxes = dialog->findChildren<QComboBox *>();
    QComboBox *groupBox = boxes.at(0);
    QComboBox *vendorBox = boxes.at(1);
    QCOMPARE(vendorBox->itemText(0), QStringLiteral("Как определил поиск"));
    QCOMPARE(groupBox->itemText(1), QStringLiteral("Склад"));
    groupBox->setCurrentIndex(1);
    if (!chosenVendor.isEmpty())
        vendorBox->setCurrentIndex(vendorBox->findData(chosenVendor));
    buttonWithText<QCheckBox>(dialog.get(),
                              QStringLiteral("Определить модель и каналы после добавления"))
        ->setChecked(probe);

    QSignalSpy queued(queue.get(), &ProbeQueue::progress);
    const int before = store->devices.size();
    buttonWithText(dialog.get(), QStringLiteral("Добавить отмеченные"))->click();

    QTEST(status(*dialog), "status");
    QCOMPARE(store->devices.size(), before + 3);
    QStringList vendors;
    for (int i = before; i < store->devices.size(); ++i) {
        const DeviceInfo &d = store->devices.at(i);
        vendors.append(d.vendor);
        QCOMPARE(d.user, QStringLiteral("operator"));
        QCOMPARE(d.password, QStringLiteral(" s3cret "));
        QCOMPARE(d.group, group);
        QCOMPARE(d.port, VendorProfile::byKey(d.vendor).port);
        QCOMPARE(d.rtspPort, VendorProfile::byKey(d.vendor).rtspPort);
        QVERIFY(d.model.isEmpty());
    }
    QTEST(vendors, "vendors");
    const DeviceInfo &first = store->devices.at(before);
    QCOMPARE(first.name, QString(40, QLatin1Char('M')) + QStringLiteral(" (127.0.0.101)"));
    QCOMPARE(first.host, QStringLiteral("127.0.0.101"));
    QCOMPARE(first.httpPort, 80);
    QCOMPARE(store->devices.at(before + 1).httpPort, 8080);
    QCOMPARE(store->devices.at(before + 1).name, QStringLiteral("127.0.0.102"));
    QCOMPARE(QSettings().value(QStringLiteral("discovery/user")).toString(),
             QStringLiteral("  operator  "));
    QVERIFY(!QSettings().allKeys().join(' ').contains(QLatin1String("password")));

    for (int row : {0, 1, 2}) {
        QCOMPARE(checkOf(table, row), -1);
        QCOMPARE(table->item(row, 5)->text(), QStringLiteral("добавлено"));
    }
    QCOMPARE(table->item(3, 5)->text(), QStringLiteral("уже добавлено"));
    QCOMPARE(checkOf(table, 4), 0);
    QCOMPARE(queued.isEmpty(), !probe);

    // Nothing ticked any more: nothing to add.
    QVERIFY(!buttonWithText(dialog.get(), QStringLiteral("Добавить отмеченные"))->isEnabled());
    QCOMPARE(store->devices.size(), before + 3);

    // A second search reads "уже добавлено" for them.
    dialog->stopAll();
    dialog->startAll();
    feed.scan("127.0.0.103", {554});
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("уже добавлено"));
    QCOMPARE(checkOf(table, 0), -1);
}

// Added with a password the camera refuses: the status line leaves "идёт
// определение" once the probe has ended, names the camera and its answer,
// and the device keeps what the scanner gave it.
void tst_DiscoveryDialog::failedProbeSaysWhyAndEnds()
{
    FakeDahuaDevice camera;
    const QString host = QStringLiteral("127.0.0.71");
    QVERIFY(camera.listen(QHostAddress(host)));
    auto dialog = makeDialog();
    FoundDevice hit;
    hit.ip = hit.sender = host;
    hit.source = QStringLiteral("Dahua");
    hit.vendor = QStringLiteral("dahua");
    hit.httpPort = camera.port();
    emit dialog->findChild<LanDiscovery *>()->found(hit);
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>())
        if (edit->echoMode() == QLineEdit::Password)
            edit->setText(QStringLiteral("не тот"));

    buttonWithText(dialog.get(), QStringLiteral("Добавить отмеченные"))->click();
    QCOMPARE(status(*dialog),
             QStringLiteral("Добавлено устройств: 1 — идёт определение моделей и каналов"));
    QTRY_VERIFY_WITH_TIMEOUT(!status(*dialog).contains(QStringLiteral("идёт определение")),
                             kWaitMs);
    const QString text = status(*dialog);
    QVERIFY2(text.startsWith(
                 QStringLiteral("Добавлено устройств: 1 — определено: 0, не удалось: 1<br>")),
             qPrintable(text));
    QVERIFY2(text.contains(host + QStringLiteral(": ")) &&
                 text.contains(QStringLiteral("Dahua API: неверный логин/пароль")),
             qPrintable(text));
    const DeviceInfo *device = store->deviceByHost(host);
    QVERIFY(device);
    QVERIFY(device->model.isEmpty());
    QCOMPARE(device->vendor, QStringLiteral("dahua"));
}

// "Добавить отмеченные" can be pressed only while a row is ticked: not on an
// empty table, not with every tick taken off, not once the rows are added.
void tst_DiscoveryDialog::addNeedsATickedRow()
{
    DeviceInfo known;
    known.host = QStringLiteral("127.0.0.112");
    store->addDevice(known);
    auto dialog = makeDialog();
    const Feed feed{dialog.get()};
    QTableWidget *table = tableOf(*dialog);
    QPushButton *add = buttonWithText(dialog.get(), QStringLiteral("Добавить отмеченные"));
    QVERIFY(add);
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!add->isEnabled());

    feed.scan(QStringLiteral("127.0.0.112"), {37777}); // in the registry: no tick
    QCOMPARE(table->rowCount(), 1);
    QVERIFY(!add->isEnabled());

    feed.scan(QStringLiteral("127.0.0.111"), {37777});
    QVERIFY(add->isEnabled());
    const int row = table->item(0, 0)->text() == QLatin1String("127.0.0.111") ? 0 : 1;
    table->item(row, 0)->setCheckState(Qt::Unchecked);
    QVERIFY(!add->isEnabled());
    buttonWithText(dialog.get(), QStringLiteral("Отметить все новые"))->click();
    QVERIFY(add->isEnabled());

    add->click();
    QVERIFY(store->deviceByHost(QStringLiteral("127.0.0.111")));
    QVERIFY(!add->isEnabled());

    // A new search starts from an empty table.
    feed.scan(QStringLiteral("127.0.0.113"), {37777});
    QVERIFY(add->isEnabled());
    dialog->stopAll();
    dialog->startAll();
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(!add->isEnabled());
}

// A vendor's name is read whole: the column widens for "ONVIF
// (автоопределение)", and a name past the column's limit has a tool tip.
void tst_DiscoveryDialog::vendorCellShowsItsName()
{
    auto dialog = makeDialog();
    const Feed feed{dialog.get()};
    QTableWidget *table = tableOf(*dialog);
    feed.scan(QStringLiteral("127.0.0.114"), {554}); // an ONVIF guess
    QTableWidgetItem *vendor = table->item(0, 1);
    QCOMPARE(vendor->text(), title("onvif"));
    QCOMPARE(vendor->toolTip(), title("onvif"));
    constexpr int kItemPadding = 2 * 3; // the style sheet's item padding
    QVERIFY2(table->columnWidth(1) >=
                 table->fontMetrics().horizontalAdvance(title("onvif")) + kItemPadding,
             qPrintable(QString::number(table->columnWidth(1))));

    const QString longest = title("hanwha_nvr") + QStringLiteral(" (вручную)");
    dialog->setVendorManual({0}, QStringLiteral("hanwha_nvr"));
    QCOMPARE(vendor->text(), longest);
    QCOMPARE(vendor->toolTip(), longest);
    // The model column keeps room: the vendor's stays within its limit.
    QVERIFY(table->columnWidth(1) <= 200);
}

void tst_DiscoveryDialog::defaultRangesSkipVirtualAdapters()
{
    // Only the loopback here, and it is never a range.
    QCOMPARE(DiscoveryDialog::defaultRanges(), QString());
    // Veth pairs: the names decide.
    QString why;
    const QStringList names{"lan7", "docker0", "vethab12"};
    for (const QString &name : names) {
        QVERIFY2(PrivateNetwork::runIp({"link", "add", name, "type", "veth", "peer", "name",
                                        name + QStringLiteral("p")},
                                       &why),
                 qPrintable(why));
        for (const QString &end : {name, name + QStringLiteral("p")})
            QVERIFY2(PrivateNetwork::runIp({"link", "set", end, "up"}, &why), qPrintable(why));
    }
    QVERIFY(PrivateNetwork::runIp({"addr", "add", "10.66.5.9/16", "dev", "lan7"}, &why));
    QVERIFY(PrivateNetwork::runIp({"addr", "add", "10.66.5.20/24", "dev", "lan7"}, &why));
    QVERIFY(PrivateNetwork::runIp({"addr", "add", "169.254.3.3/16", "dev", "lan7"}, &why));
    QVERIFY(PrivateNetwork::runIp({"addr", "add", "172.17.0.1/16", "dev", "docker0"}, &why));
    QVERIFY(PrivateNetwork::runIp({"addr", "add", "10.55.0.1/24", "dev", "vethab12"}, &why));
    const QString ranges = DiscoveryDialog::defaultRanges();
    for (const QString &name : names)
        PrivateNetwork::runIp({"link", "del", name}, &why);
    QCOMPARE(ranges, QStringLiteral("10.66.5.1-254"));
}

void tst_DiscoveryDialog::ownSubnetsAndAnEmptyField_data()
{
    QTest::addColumn<QString>("subnet"); // the adapter's address, empty: no adapter
    QTest::addColumn<QString>("ranges"); // what "Свои подсети" puts in, empty: nothing
    QTest::addColumn<QString>("why");    // why a search with an empty field scans nothing

    QTest::newRow("no adapter subnet")
        << QString() << QString() << QStringLiteral("у сетевых адаптеров нет подсетей IPv4");
    QTest::newRow("an adapter's subnet")
        << QStringLiteral("10.66.7.9/24") << QStringLiteral("10.66.7.1-254")
        << QStringLiteral("диапазоны IP не заданы");
}

// "Свои подсети" fills the ranges with the adapters' subnets, or keeps what
// was typed and says why it cannot; a search with an empty field says why
// it scanned no address.
void tst_DiscoveryDialog::ownSubnetsAndAnEmptyField()
{
    QFETCH(QString, subnet);
    QFETCH(QString, ranges);
    QFETCH(QString, why);

    const QString adapter = QStringLiteral("lan9");
    QString error;
    struct Unplug {
        QString name;
        ~Unplug()
        {
            QString ignored;
            if (!name.isEmpty())
                PrivateNetwork::runIp({"link", "del", name}, &ignored);
        }
    } unplug;
    if (!subnet.isEmpty()) {
        QVERIFY2(PrivateNetwork::runIp({"link", "add", adapter, "type", "veth", "peer", "name",
                                        adapter + QStringLiteral("p")},
                                       &error),
                 qPrintable(error));
        unplug.name = adapter;
        for (const QString &end : {adapter, adapter + QStringLiteral("p")})
            QVERIFY2(PrivateNetwork::runIp({"link", "set", end, "up"}, &error), qPrintable(error));
        QVERIFY2(PrivateNetwork::runIp({"addr", "add", subnet, "dev", adapter}, &error),
                 qPrintable(error));
    }
    // An empty field from the start: the first search scans nothing.
    QSettings().setValue(QStringLiteral("discovery/ranges"), QString());
    auto dialog = makeDialog(300);
    QLineEdit *field =
        editWithPlaceholder(dialog.get(), QStringLiteral("например 192.168.1.1-254, 10.0.5.0/24"));
    QVERIFY(field);
    QTRY_VERIFY_WITH_TIMEOUT(buttonWithText(dialog.get(), QStringLiteral("Найти все камеры")),
                             kWaitMs);
    QCOMPARE(status(*dialog),
             QStringLiteral("Найдено: 0, из них новых: 0 — перебор адресов не выполнялся: ") + why);

    const QString typed = QStringLiteral("127.0.0.5");
    field->setText(typed);
    buttonWithText(dialog.get(), QStringLiteral("Свои подсети"))->click();
    if (ranges.isEmpty()) {
        QCOMPARE(field->text(), typed);
        QCOMPARE(status(*dialog),
                 QStringLiteral("<span style='color:#f39c12'>Свои подсети не подставлены: у "
                                "сетевых адаптеров нет подсетей IPv4</span>"));
    } else {
        QCOMPARE(field->text(), ranges);
    }
}

void tst_DiscoveryDialog::searchFindsTheCrowd()
{
    QTemporaryFile script;
    QVERIFY(script.open());
    script.write(QJsonDocument(FakeDiscoveryResponder::scriptToJson(crowdAnswers(), {}, kCrowdTcp))
                     .toJson());
    script.flush();
    PrivateNetwork::FarSide far;
    QString why;
    if (!far.start(QStringLiteral(VISTORA_DISCOVERY_PEER),
                   {QLatin1String(PrivateNetwork::FarSide::kFarInterface), script.fileName()},
                   kCrowdAddresses, &why))
        QSKIP(qPrintable(why));
    QVERIFY(PrivateNetwork::FarSide::onlyOwnInterfaces());
    QSettings().setValue(QStringLiteral("discovery/ranges"), QStringLiteral("10.77.0.2-6"));

    auto dialog = makeDialog(1500);
    QTableWidget *table = tableOf(*dialog);
    QTRY_COMPARE_WITH_TIMEOUT(status(*dialog), QStringLiteral("Найдено: 4, из них новых: 4"),
                              kWaitMs);
    const QStringList expected{
        "10.77.0.2|" + title("dahua") + "|IPC-HFW2431S|A0:BD:1D:00:11:22|Dahua|новое|2",
        "10.77.0.33|" + title("hikvision") + "|DS-2CD||SADP|ответ пришёл с адреса 10.77.0.3|0",
        "10.77.0.4|" + title("onvif") + "|Street||ONVIF|новое|2",
        "10.77.0.5|" + title("dahua") + "|||554, 37777|новое|2",
    };
    QCOMPARE(rowsOf(table), expected);

    buttonWithText<QCheckBox>(dialog.get(),
                              QStringLiteral("Определить модель и каналы после добавления"))
        ->setChecked(false);
    buttonWithText(dialog.get(), QStringLiteral("Добавить отмеченные"))->click();
    QCOMPARE(status(*dialog), QStringLiteral("Добавлено устройств: 3"));
    QVERIFY(!store->deviceByHost(QStringLiteral("10.77.0.33")));
    QCOMPARE(store->deviceByHost(QStringLiteral("10.77.0.4"))->httpPort, 8080);
    // An ONVIF camera's service is its web port: the devices table shows 8080.
    QCOMPARE(store->deviceByHost(QStringLiteral("10.77.0.4"))->port, 8080);

    // The next search knows them.
    buttonWithText(dialog.get(), QStringLiteral("Найти все камеры"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(status(*dialog), QStringLiteral("Найдено: 4, из них новых: 1"),
                              kWaitMs);
    QCOMPARE(table->item(0, 5)->text(), QStringLiteral("уже добавлено"));
}

void tst_DiscoveryDialog::onvifPortAloneReachesTheProbe()
{
    // A camera that answers on the ONVIF web port and nowhere else the scan
    // looks, with its stream on a port of its own.
    const QString host = QStringLiteral("127.0.0.61");
    FakeOnvifDevice camera;
    camera.setCredentials(QStringLiteral("onvif"), QStringLiteral("pw"));
    camera.setIdentity(QStringLiteral("Acme"), QStringLiteral("IPC-8899"), QStringLiteral("1.0"),
                       QStringLiteral("SN-8899"));
    camera.setProfiles({{QStringLiteral("P1"), QStringLiteral("V1"), 1920, 1080,
                         QStringLiteral("rtsp://%1:31554/live").arg(host)}});
    QVERIFY(camera.listen(QHostAddress(host), 8899));
    QSettings().setValue(QStringLiteral("discovery/ranges"), host);

    auto dialog = makeDialog(300);
    QTableWidget *table = tableOf(*dialog);
    QTRY_COMPARE_WITH_TIMEOUT(status(*dialog), QStringLiteral("Найдено: 1, из них новых: 1"),
                              kWaitMs);
    QCOMPARE(rowsOf(table), QStringList{host + "|" + title("onvif") + "|||8899|новое|2"});
    // Its web page is on that port too.
    QUrl opened;
    dialog->openUrl = [&opened](const QUrl &url) {
        opened = url;
        return true;
    };
    emit table->cellDoubleClicked(0, 0);
    QCOMPARE(opened, QUrl(QStringLiteral("http://%1:8899/").arg(host)));

    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
        if (edit->echoMode() == QLineEdit::Password)
            edit->setText(QStringLiteral("pw"));
        else if (edit->text() == QLatin1String("admin"))
            edit->setText(QStringLiteral("onvif"));
    }
    buttonWithText(dialog.get(), QStringLiteral("Добавить отмеченные"))->click();
    QCOMPARE(status(*dialog),
             QStringLiteral("Добавлено устройств: 1 — идёт определение моделей и каналов"));
    QCOMPARE(store->deviceByHost(host)->httpPort, 8899);

    // The background probe reaches the camera and learns its stream; its
    // row names the model it found.
    QTRY_COMPARE_WITH_TIMEOUT(store->deviceByHost(host)->model, QStringLiteral("IPC-8899"),
                              kWaitMs);
    QTRY_COMPARE(table->item(0, 2)->text(), QStringLiteral("IPC-8899"));
    const DeviceInfo &added = *store->deviceByHost(host);
    QVERIFY(camera.operations().contains(QStringLiteral("GetStreamUri")));
    QCOMPARE(added.onvifUris.size(), 1);
    QCOMPARE(added.onvifUris.first().main, QStringLiteral("rtsp://%1:31554/live").arg(host));
    QCOMPARE(added.rtspPort, 31554);
    QCOMPARE(added.port, 8899);
}

// ---- A new user's first search, add and probe ----

void tst_DiscoveryDialog::newUserTrial()
{
    // The crowd again, its Dahua camera and ONVIF camera now answering the
    // probe that follows the add, with one login for both.
    const QString user = QLatin1String(FakeDahuaDevice::kUser);
    const QString password = QLatin1String(FakeDahuaDevice::kPassword);
    QJsonObject script = FakeDiscoveryResponder::scriptToJson(crowdAnswers(), {}, kCrowdTcp);
    script.insert(QStringLiteral("devices"),
                  QJsonArray{QJsonObject{{"kind", "dahua"}, {"address", "10.77.0.2"}, {"port", 80}},
                             QJsonObject{{"kind", "onvif"},
                                         {"address", "10.77.0.4"},
                                         {"port", 8080},
                                         {"user", user},
                                         {"password", password},
                                         {"manufacturer", "Acme"},
                                         {"model", "NVR-4"}}});
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(QJsonDocument(script).toJson());
    file.flush();
    PrivateNetwork::FarSide far;
    QString why;
    if (!far.start(QStringLiteral(VISTORA_DISCOVERY_PEER),
                   {QLatin1String(PrivateNetwork::FarSide::kFarInterface), file.fileName()},
                   kCrowdAddresses, &why))
        QSKIP(qPrintable(why));
    QVERIFY(PrivateNetwork::FarSide::onlyOwnInterfaces());
    QVERIFY(QSettings().allKeys().isEmpty()); // a fresh configuration

    // As the devices page runs it: on its registry and probe queue, shown,
    // its search started by the window itself.
    DiscoveryDialog dialog(store.get(), queue.get());
    dialog.openUrl = [](const QUrl &) { return true; };
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget *table = tableOf(dialog);
    QLineEdit *ranges =
        editWithPlaceholder(&dialog, QStringLiteral("например 192.168.1.1-254, 10.0.5.0/24"));
    QVERIFY(ranges);
    // The computer's subnet is proposed, and its scan runs alongside.
    QCOMPARE(ranges->text(), QStringLiteral("10.77.0.1-254"));

    // The three protocols' answers, each with its vendor, model and protocol;
    // the spoofed one unticked with its note. The subnet's scan adds its own
    // rows meanwhile.
    const QStringList lanHosts{"10.77.0.2", "10.77.0.33", "10.77.0.4"};
    auto lanRows = [table, &lanHosts]() {
        QStringList rows;
        for (int row = 0; row < table->rowCount(); ++row) {
            if (!lanHosts.contains(table->item(row, 0)->text()))
                continue;
            QStringList cells{table->item(row, 0)->text(), table->item(row, 1)->text(),
                              table->item(row, 2)->text(),
                              table->item(row, 4)->text().section(QStringLiteral("  ·  "), -1)};
            if (checkOf(table, row) == 0)
                cells.append(table->item(row, 5)->text());
            rows.append(cells.join(QLatin1Char('|')));
        }
        rows.sort();
        return rows;
    };
    const QStringList lanExpected{
        "10.77.0.2|" + title("dahua") + "|IPC-HFW2431S|Dahua",
        "10.77.0.33|" + title("hikvision") + "|DS-2CD|SADP|ответ пришёл с адреса 10.77.0.3",
        "10.77.0.4|" + title("onvif") + "|Street|ONVIF",
    };
    QTRY_COMPARE_WITH_TIMEOUT(lanRows(), lanExpected, kWaitMs);

    // A typed range: the subnet's scan stopped, then a new search, with the
    // recorder found by its ports.
    if (QPushButton *stop = buttonWithText(&dialog, QStringLiteral("Остановить")))
        stop->click();
    QVERIFY(buttonWithText(&dialog, QStringLiteral("Найти все камеры")));
    ranges->setText(QStringLiteral("10.77.0.5-6"));
    QTest::keyClick(ranges, Qt::Key_Return);
    QVERIFY(buttonWithText(&dialog, QStringLiteral("Остановить")));
    QTRY_COMPARE_WITH_TIMEOUT(status(dialog), QStringLiteral("Найдено: 4, из них новых: 4"),
                              kWaitMs);
    QCOMPARE(QSettings().value(QStringLiteral("discovery/ranges")).toString(),
             QStringLiteral("10.77.0.5-6"));
    const QStringList expected{
        "10.77.0.2|" + title("dahua") + "|IPC-HFW2431S|A0:BD:1D:00:11:22|Dahua|новое|2",
        "10.77.0.33|" + title("hikvision") + "|DS-2CD||SADP|ответ пришёл с адреса 10.77.0.3|0",
        "10.77.0.4|" + title("onvif") + "|Street||ONVIF|новое|2",
        "10.77.0.5|" + title("dahua") + "|||554, 37777|новое|2",
    };
    QCOMPARE(rowsOf(table), expected);

    // One login for the ticked rows; the probe queue then names their models.
    QLineEdit *userEdit = nullptr;
    QLineEdit *passwordEdit = nullptr;
    for (QLineEdit *edit : dialog.findChildren<QLineEdit *>()) {
        if (edit->echoMode() == QLineEdit::Password)
            passwordEdit = edit;
        else if (edit->text() == QLatin1String("admin"))
            userEdit = edit;
    }
    QVERIFY(userEdit && passwordEdit);
    userEdit->setText(user);
    passwordEdit->setText(password);
    QVERIFY(buttonWithText<QCheckBox>(&dialog,
                                      QStringLiteral("Определить модель и каналы после добавления"))
                ->isChecked());
    buttonWithText(&dialog, QStringLiteral("Добавить отмеченные"))->click();
    QCOMPARE(status(dialog),
             QStringLiteral("Добавлено устройств: 3 — идёт определение моделей и каналов"));
    QVERIFY(!store->deviceByHost(QStringLiteral("10.77.0.33")));
    QVERIFY(store->deviceByHost(QStringLiteral("10.77.0.2"))->model.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(store->deviceByHost(QStringLiteral("10.77.0.2"))->model,
                              QStringLiteral("IPC-HFW2431S"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(store->deviceByHost(QStringLiteral("10.77.0.4"))->model,
                              QStringLiteral("NVR-4"), kWaitMs);

    // The second search knows them.
    buttonWithText(&dialog, QStringLiteral("Найти все камеры"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(status(dialog), QStringLiteral("Найдено: 4, из них новых: 1"),
                              kWaitMs);
    QStringList states;
    for (int row = 0; row < table->rowCount(); ++row)
        states.append(table->item(row, 5)->text());
    QCOMPARE(states, (QStringList{"уже добавлено", "ответ пришёл с адреса 10.77.0.3",
                                  "уже добавлено", "уже добавлено"}));
    const QString shot =
        ScreenShot::save(dialog.grab().toImage(), QStringLiteral("tst_DiscoveryDialog_trial.png"));
    QVERIFY(!shot.isEmpty());
    qInfo("screenshot: %s", qPrintable(shot));
}

VISTORA_PRIVATE_NETWORK_TEST_MAIN(tst_DiscoveryDialog, QApplication)
#include "tst_DiscoveryDialog.moc"
