#include "TreeFixture.h"
#include "archive/RecServer.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "details/DiskHealth.h"
#include "devices/DeviceTree.h"
#include "fakes/FakeHikvisionDevice.h"

#include <QtTest>

#include <clocale>

using namespace TreeFixture;

namespace {

constexpr int kProbeSize = 36;

QImage imageOf(const QIcon &icon)
{
    return icon.pixmap(kProbeSize, kProbeSize).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage themeImage(const char *name, const QColor &colour)
{
    return imageOf(Theme::icon(QString::fromLatin1(name), colour, 20));
}

bool near(QRgb pixel, const QColor &colour)
{
    constexpr int kTolerance = 12;
    return qAlpha(pixel) > 200 && qAbs(qRed(pixel) - colour.red()) <= kTolerance &&
           qAbs(qGreen(pixel) - colour.green()) <= kTolerance &&
           qAbs(qBlue(pixel) - colour.blue()) <= kTolerance;
}

// Pixels of the colour inside the rectangle.
int countColour(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(image.pixel(x, y), colour))
                ++count;
        }
    }
    return count;
}

const QColor kDot(240, 60, 50);
const QColor kAmber(245, 185, 50);
const QColor kRed(240, 70, 60);
const QRect kDotCentre(25, 25, 5, 5);
const QRect kBadgeArea(0, 0, 20, 18);

} // namespace

class tst_DeviceTree : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyRegistry();
    void fullTree();
    void rightsHideChannelsAndPruneGroups();
    void filter_data();
    void filter();
    void expansionIsRememberedAcrossRebuilds();
    void channelTooltips();
    void deviceTooltipAndLookups();
    void reachabilityColours();
    void typeIsComparedExactly();
    void percentSignsInNames();
    void diskBadges_data();
    void diskBadges();
    void recordingDots();
    void addsInABurstRebuildOnce();

private:
    std::unique_ptr<DeviceStore> store;
};

void tst_DeviceTree::initTestCase()
{
    // Sorting follows the Russian locale of the program.
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void tst_DeviceTree::init()
{
    store = std::make_unique<DeviceStore>();
}

void tst_DeviceTree::emptyRegistry()
{
    RecServer service(nullptr);
    DeviceTree tree(store.get());
    QCOMPARE(tree.topLevelItemCount(), 0);
    tree.refreshRecording();
    QCOMPARE(tree.topLevelItemCount(), 0);
    QCOMPARE(tree.currentGroupId(), QString());
    QVERIFY(tree.selectedChannels().isEmpty());
}

void tst_DeviceTree::fullTree()
{
    DeviceTree tree(store.get());
    fill(*store); // devicesChanged rebuilds
    // Groups before devices; groups in the order the passes placed them:
    // "Ярус" sorts after its parent and lands in the first pass, "Антресоль"
    // in the second; the orphan chain and the cycle go top level in the end.
    // Names sort by locale: "alpha" before "Bravo", "Ель" before "Ёрш".
    const QStringList expected{
        QStringLiteral("G Павильон [+]"),
        QStringLiteral("  G Ярус"),
        QStringLiteral("  G Антресоль [+]"),
        QStringLiteral("    D Регистратор  (4) [-]"),
        QStringLiteral("      C 1. Ворота"),
        QStringLiteral("      C 2. Двор"),
        QStringLiteral("      C 3. Касса"),
        QStringLiteral("      C Канал 4"),
        QStringLiteral("G Пустая"),
        QStringLiteral("G Склад [+]"),
        QStringLiteral("  D Камера Вход"),
        QStringLiteral("  D Секретный  (4) [-]"),
        QStringLiteral("    C Канал 1"),
        QStringLiteral("    C Канал 2"),
        QStringLiteral("    C Канал 3"),
        QStringLiteral("    C Канал 4"),
        QStringLiteral("G Бокс"),
        QStringLiteral("G Гараж [+]"),
        QStringLiteral("  D Ель"),
        QStringLiteral("  D Ёрш"),
        QStringLiteral("G Цикл-1"),
        QStringLiteral("G Цикл-2"),
        QStringLiteral("D alpha"),
        QStringLiteral("D Bravo"),
        QStringLiteral("D Stray"),
        QStringLiteral("D Zero"),
    };
    QTRY_COMPARE(dump(tree), expected);

    // Kinds and ids of the three kinds of item.
    QTreeWidgetItem *channel = findItem(tree, QStringLiteral("d-rec/3"));
    QVERIFY(channel);
    QCOMPARE(channel->data(0, DeviceTree::kKindRole).toInt(), int(DeviceTree::ChannelItem));
    QCOMPARE(channel->parent()->data(0, DeviceTree::kIdRole).toString(), kRecorder);
    QVERIFY(!(channel->flags() & Qt::ItemIsDropEnabled));
    QVERIFY(channel->flags() & Qt::ItemIsDragEnabled);
    QTreeWidgetItem *group = findItem(tree, kLoft);
    QCOMPARE(group->data(0, DeviceTree::kKindRole).toInt(), int(DeviceTree::GroupItem));
    QVERIFY(group->flags() & Qt::ItemIsDropEnabled);
    QTreeWidgetItem *device = findItem(tree, kEntrance);
    QVERIFY(!(device->flags() & Qt::ItemIsDropEnabled));
    // A one-channel device stands for its channel and has no children.
    QCOMPARE(device->childCount(), 0);
    QCOMPARE(findItem(tree, kZero)->childCount(), 0);
}

void tst_DeviceTree::rightsHideChannelsAndPruneGroups()
{
    fill(*store);
    DeviceTree tree(store.get());
    loginOperator(*store); // accessChanged rebuilds
    // The count is of visible channels; Bravo and Секретный show nothing
    // the operator may see and disappear, and so do the groups left empty,
    // including "Пустая", which was empty from the start.
    const QStringList expected{
        QStringLiteral("G Павильон [+]"),
        QStringLiteral("  G Антресоль [+]"),
        QStringLiteral("    D Регистратор  (2) [-]"),
        QStringLiteral("      C 1. Ворота"),
        QStringLiteral("      C 3. Касса"),
        QStringLiteral("G Склад [+]"),
        QStringLiteral("  D Камера Вход"),
        QStringLiteral("G Гараж [+]"),
        QStringLiteral("  D Ель"),
        QStringLiteral("  D Ёрш"),
        QStringLiteral("D alpha"),
        QStringLiteral("D Stray"),
        QStringLiteral("D Zero"),
    };
    QCOMPARE(dump(tree), expected);

    // Nobody logged in while users are on: nothing but the zero-channel device.
    store->setViewer(QString());
    QCOMPARE(dump(tree), QStringList{QStringLiteral("D Zero")});

    // Users switched off: every channel is visible again, empty groups stay.
    store->securityEnabled = false;
    emit store->accessChanged();
    QVERIFY(dump(tree).contains(QStringLiteral("G Пустая")));
    QVERIFY(dump(tree).contains(QStringLiteral("    D Регистратор  (4) [-]")));
}

void tst_DeviceTree::filter_data()
{
    QTest::addColumn<bool>("operatorView");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    // Matches a channel name only; the label still counts both visible
    // channels; with channels hidden by rights, empty groups go.
    QTest::newRow("operator, channel name") << true << QStringLiteral("касс")
                                            << QStringList{
                                                   QStringLiteral("G Павильон [+]"),
                                                   QStringLiteral("  G Антресоль [+]"),
                                                   QStringLiteral("    D Регистратор  (2) [+]"),
                                                   QStringLiteral("      C 3. Касса"),
                                               };
    // A hidden device is not shown even when its name matches.
    QTest::newRow("operator, hidden device's name")
        << true << QStringLiteral("Секрет") << QStringList{};
    // Matches a host, trimmed; nothing hidden, so empty groups stay, expanded.
    QTest::newRow("all, host") << false << QStringLiteral("  0.0.15 ")
                               << QStringList{
                                      QStringLiteral("G Павильон [+]"), QStringLiteral("  G Ярус"),
                                      QStringLiteral("  G Антресоль"),  QStringLiteral("G Пустая"),
                                      QStringLiteral("G Склад"),        QStringLiteral("G Бокс"),
                                      QStringLiteral("G Гараж [+]"),    QStringLiteral("  D Ёрш"),
                                      QStringLiteral("G Цикл-1"),       QStringLiteral("G Цикл-2"),
                                  };
    // Model matches the device: all its channels are listed, case ignored.
    QTest::newRow("all, model") << false << QStringLiteral("nvr-41")
                                << QStringList{
                                       QStringLiteral("G Павильон [+]"),
                                       QStringLiteral("  G Ярус"),
                                       QStringLiteral("  G Антресоль [+]"),
                                       QStringLiteral("    D Регистратор  (4) [+]"),
                                       QStringLiteral("      C 1. Ворота"),
                                       QStringLiteral("      C 2. Двор"),
                                       QStringLiteral("      C 3. Касса"),
                                       QStringLiteral("      C Канал 4"),
                                       QStringLiteral("G Пустая"),
                                       QStringLiteral("G Склад"),
                                       QStringLiteral("G Бокс"),
                                       QStringLiteral("G Гараж"),
                                       QStringLiteral("G Цикл-1"),
                                       QStringLiteral("G Цикл-2"),
                                   };
    // "Канал 2" is how a channel without a name is shown and searched for.
    QTest::newRow("all, default channel name")
        << false << QStringLiteral("канал 2")
        << QStringList{
               QStringLiteral("G Павильон [+]"), QStringLiteral("  G Ярус"),
               QStringLiteral("  G Антресоль"),  QStringLiteral("G Пустая"),
               QStringLiteral("G Склад [+]"),    QStringLiteral("  D Секретный  (4) [+]"),
               QStringLiteral("    C Канал 2"),  QStringLiteral("G Бокс"),
               QStringLiteral("G Гараж"),        QStringLiteral("G Цикл-1"),
               QStringLiteral("G Цикл-2"),
           };
}

void tst_DeviceTree::filter()
{
    QFETCH(bool, operatorView);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);

    fill(*store);
    if (operatorView)
        loginOperator(*store);
    DeviceTree tree(store.get());
    tree.setFilter(filter);
    QCOMPARE(tree.filterText(), filter.trimmed());
    QCOMPARE(dump(tree), expected);
}

void tst_DeviceTree::expansionIsRememberedAcrossRebuilds()
{
    fill(*store);
    DeviceTree tree(store.get());
    findItem(tree, kPavilion)->setExpanded(false);
    findItem(tree, kSecret)->setExpanded(true);

    store->renameGroup(kStore, QStringLiteral("Склад 2")); // rebuilds in the next turn
    QTRY_COMPARE(tree.rebuildPasses(), 1);
    QVERIFY(!findItem(tree, kPavilion)->isExpanded());
    QVERIFY(findItem(tree, kSecret)->isExpanded());
    QVERIFY(!findItem(tree, kRecorder)->isExpanded());
    QVERIFY(findItem(tree, kGarage)->isExpanded());

    // A new group with a device shows expanded; its device collapsed.
    const QString hall = store->addGroup(QStringLiteral("Холл"), QString());
    DeviceInfo four;
    four.id = QStringLiteral("d-four");
    four.name = QStringLiteral("Четыре");
    four.host = QStringLiteral("127.0.0.20");
    four.channels = 4;
    four.group = hall;
    store->addDevice(four);
    QTRY_COMPARE(tree.rebuildPasses(), 2);
    QVERIFY(findItem(tree, hall)->isExpanded());
    QVERIFY(!findItem(tree, four.id)->isExpanded());

    // A filter expands everything; what the user does meanwhile counts too.
    tree.setFilter(QStringLiteral("Ворота"));
    QVERIFY(findItem(tree, kPavilion)->isExpanded());
    QVERIFY(findItem(tree, kRecorder)->isExpanded());
    findItem(tree, kLoft)->setExpanded(false);

    tree.setFilter(QString());
    QVERIFY(!findItem(tree, kPavilion)->isExpanded());
    QVERIFY(!findItem(tree, kLoft)->isExpanded());
    QVERIFY(!findItem(tree, kRecorder)->isExpanded());
    QVERIFY(findItem(tree, kSecret)->isExpanded());
    QVERIFY(findItem(tree, kStore)->isExpanded());

    // Expanding back is remembered as well.
    findItem(tree, kPavilion)->setExpanded(true);
    findItem(tree, kSecret)->setExpanded(false);
    tree.rebuild();
    QVERIFY(findItem(tree, kPavilion)->isExpanded());
    QVERIFY(!findItem(tree, kSecret)->isExpanded());
}

void tst_DeviceTree::channelTooltips()
{
    fill(*store);
    store->setChannelAlias(kRecorder, 1, QStringLiteral("Въезд"));
    DeviceTree tree(store.get());
    // An alias shows as the title; the tooltip names the device's own name,
    // or "Канал n" when the device reported none.
    QCOMPARE(findItem(tree, QStringLiteral("d-rec/1"))->text(0), QStringLiteral("1. Въезд"));
    QCOMPARE(findItem(tree, QStringLiteral("d-rec/1"))->toolTip(0),
             QStringLiteral("Своё имя (только на этом компьютере)\nНа устройстве: Ворота"));
    QCOMPARE(findItem(tree, QStringLiteral("d-rec/3"))->toolTip(0),
             QStringLiteral("Своё имя (только на этом компьютере)\nНа устройстве: Канал 3"));
    QCOMPARE(findItem(tree, QStringLiteral("d-rec/2"))->toolTip(0), QString());
}

void tst_DeviceTree::deviceTooltipAndLookups()
{
    fill(*store);
    DeviceTree tree(store.get());
    QCOMPARE(findItem(tree, kRecorder)->toolTip(0),
             QStringLiteral("127.0.0.12\nHikvision NVR-4104\nNVR"));
    QCOMPARE(tree.deviceItem(kRecorder), findItem(tree, kRecorder));
    QCOMPARE(tree.deviceItem(QStringLiteral("d-rec/1")), nullptr); // a channel id is no device
    QCOMPARE(tree.deviceItem(kPavilion), nullptr);

    tree.setCurrentItem(findItem(tree, QStringLiteral("d-rec/2")));
    QCOMPARE(tree.currentGroupId(), kLoft);
    tree.setCurrentItem(findItem(tree, kAlpha));
    QCOMPARE(tree.currentGroupId(), QString());
    tree.setCurrentItem(findItem(tree, kTier));
    QCOMPARE(tree.currentGroupId(), kTier);
}

void tst_DeviceTree::reachabilityColours()
{
    fill(*store);
    DeviceTree tree(store.get());
    store->setOnline(kAlpha, true);
    store->setOnline(kRecorder, false);
    // Changes show in the next turn of the event loop, both in one pass.
    QTRY_COMPARE(tree.statusPasses(), 1);

    QTreeWidgetItem *online = findItem(tree, kAlpha);
    QCOMPARE(imageOf(online->icon(0)), themeImage("camera", Theme::kOnline));
    QCOMPARE(online->foreground(0).color(), Theme::kText);

    QTreeWidgetItem *offline = findItem(tree, kRecorder);
    QCOMPARE(imageOf(offline->icon(0)), themeImage("nvr", Theme::kOffline));
    QCOMPARE(offline->foreground(0).color(), Theme::kOffline);
    QCOMPARE(imageOf(offline->child(0)->icon(0)), themeImage("camera", Theme::kOffline));

    // Not yet known: muted icon, normal text; channels in the accent colour.
    QTreeWidgetItem *unknown = findItem(tree, kSecret);
    QCOMPARE(imageOf(unknown->icon(0)), themeImage("nvr", Theme::kTextDim));
    QCOMPARE(unknown->foreground(0).color(), Theme::kText);
    QCOMPARE(imageOf(unknown->child(0)->icon(0)), themeImage("camera", Theme::kAccent));

    // Coming back online recolours the device in place.
    store->setOnline(kRecorder, true);
    QTRY_COMPARE(imageOf(findItem(tree, kRecorder)->icon(0)), themeImage("nvr", Theme::kOnline));
    QCOMPARE(findItem(tree, kRecorder)->foreground(0).color(), Theme::kText);
}

void tst_DeviceTree::typeIsComparedExactly()
{
    fill(*store);
    store->devices[0].type = QStringLiteral("ipc"); // "Камера Вход"
    DeviceTree tree(store.get());
    QCOMPARE(imageOf(findItem(tree, kEntrance)->icon(0)), themeImage("nvr", Theme::kTextDim));
    QCOMPARE(imageOf(findItem(tree, kAlpha)->icon(0)), themeImage("camera", Theme::kTextDim));
}

// Names are the user's text: "%2" in a device name is no placeholder.
void tst_DeviceTree::percentSignsInNames()
{
    fill(*store);
    DeviceInfo recorder = *store->device(kRecorder);
    recorder.name = QStringLiteral("Склад %2");
    store->updateDevice(recorder);
    DeviceTree tree(store.get());
    QCOMPARE(findItem(tree, kRecorder)->text(0), QStringLiteral("Склад %2  (4)"));
}

void tst_DeviceTree::diskBadges_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("fault") << "error"
                           << "Диск неисправен"
                           << "ОШИБКА" << kRed;
    QTest::newRow("attention") << "unformatted"
                               << "Диск: внимание"
                               << "Не отформатирован — запись не ведётся" << kAmber;
}

// The recorder's problem comes from the disk monitor judging a fake NVR's
// storage answer; an edit of the device makes the monitor ask it again.
void tst_DeviceTree::diskBadges()
{
    QFETCH(QString, word);
    QFETCH(QString, heading);
    QFETCH(QString, status);
    QFETCH(QColor, colour);
    fill(*store);
    FakeHikvisionDevice nvr;
    QVERIFY(nvr.listen(QHostAddress(QStringLiteral("127.0.0.12"))));
    FakeHikvisionDevice::Disk disk;
    disk.status = word;
    disk.smartVerdict.clear();
    nvr.setDisks({disk});

    DeviceTree tree(store.get());
    const QString plain = QStringLiteral("127.0.0.12\nHikvision NVR-4104\nNVR");
    {
        // Without a disk-health object there are no badges at all.
        tree.refreshDisks();
        QCOMPARE(findItem(tree, kRecorder)->toolTip(0), plain);
    }
    DiskHealth::Timings timings;
    timings.firstPassMs = timings.passMs = 3600 * 1000; // only edits ask
    timings.recheckMs = 0;
    DiskHealth health(store.get(), nullptr, timings);
    connect(&health, &DiskHealth::changed, &tree, &DeviceTree::refreshDisks);
    DeviceInfo recorder = *store->device(kRecorder);
    recorder.httpPort = nvr.port();
    recorder.user = QLatin1String(FakeHikvisionDevice::kUser);
    recorder.password = QLatin1String(FakeHikvisionDevice::kPassword);
    store->updateDevice(recorder);

    const QString badged = plain + QStringLiteral("\n\n%1\nДиск «HDD 1»: %2").arg(heading, status);
    QTRY_COMPARE_WITH_TIMEOUT(findItem(tree, kRecorder)->toolTip(0), badged, 30000);
    QImage image = imageOf(findItem(tree, kRecorder)->icon(0));
    QVERIFY(countColour(image, kBadgeArea, colour) > 5);
    QCOMPARE(countColour(image, kBadgeArea, colour == kRed ? kAmber : kRed), 0);

    // A rebuild keeps the badge; a solved problem removes it.
    tree.rebuild();
    QCOMPARE(findItem(tree, kRecorder)->toolTip(0), badged);
    nvr.disks[0].status = QStringLiteral("ok");
    store->updateDevice(recorder);
    QTRY_COMPARE_WITH_TIMEOUT(findItem(tree, kRecorder)->toolTip(0), plain, 30000);
    QCOMPARE(imageOf(findItem(tree, kRecorder)->icon(0)), themeImage("nvr", Theme::kTextDim));
}

void tst_DeviceTree::recordingDots()
{
    fill(*store);
    DeviceTree tree(store.get());
    RecServer service(nullptr);
    service.recording = {QStringLiteral("d-entrance/1"), QStringLiteral("d-rec/3"),
                         QStringLiteral("d-zero/1")};
    tree.refreshRecording();

    // One-channel device: the dot on the device item.
    QVERIFY(countColour(imageOf(findItem(tree, kEntrance)->icon(0)), kDotCentre, kDot) > 5);
    // Zero channels: its first channel counts.
    QVERIFY(countColour(imageOf(findItem(tree, kZero)->icon(0)), kDotCentre, kDot) > 5);
    // Four channels: on the recorded channel item only.
    QCOMPARE(countColour(imageOf(findItem(tree, kRecorder)->icon(0)), kDotCentre, kDot), 0);
    QVERIFY(countColour(imageOf(findItem(tree, QStringLiteral("d-rec/3"))->icon(0)), kDotCentre,
                        kDot) > 5);
    QCOMPARE(imageOf(findItem(tree, QStringLiteral("d-rec/2"))->icon(0)),
             themeImage("camera", Theme::kAccent));

    // An unchanged list touches no icon.
    findItem(tree, kEntrance)->setIcon(0, QIcon());
    tree.refreshRecording();
    QVERIFY(findItem(tree, kEntrance)->icon(0).isNull());

    // A changed list updates every device.
    service.recording.remove(QStringLiteral("d-rec/3"));
    tree.refreshRecording();
    QVERIFY(!findItem(tree, kEntrance)->icon(0).isNull());
    QCOMPARE(imageOf(findItem(tree, QStringLiteral("d-rec/3"))->icon(0)),
             themeImage("camera", Theme::kAccent));
}

void tst_DeviceTree::addsInABurstRebuildOnce()
{
    fill(*store);
    DeviceTree tree(store.get());
    const int before = tree.rebuildPasses();
    // As the network scanner adds what it found: one signal per device.
    for (int i = 0; i < 6; ++i) {
        DeviceInfo d;
        d.id = QStringLiteral("d-found%1").arg(i);
        d.name = QStringLiteral("Найдена %1").arg(i);
        d.host = QStringLiteral("127.0.0.%1").arg(60 + i);
        d.channels = i % 2 == 0 ? 1 : 2;
        d.group = i < 3 ? kStore : QString();
        store->addDevice(d);
    }
    store->removeDevices({QStringLiteral("d-found5")});
    QTRY_COMPARE(tree.rebuildPasses(), before + 1);
    QCoreApplication::processEvents();
    QCOMPARE(tree.rebuildPasses(), before + 1);
    DeviceTree fresh(store.get());
    QCOMPARE(dump(tree), dump(fresh));
    QVERIFY(tree.deviceItem(QStringLiteral("d-found4")));
    QVERIFY(!tree.deviceItem(QStringLiteral("d-found5")));
}

QTEST_MAIN(tst_DeviceTree)
#include "tst_DeviceTree.moc"
