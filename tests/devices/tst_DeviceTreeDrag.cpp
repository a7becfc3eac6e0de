#include "TreeFixture.h"
#include "common/DoubleClick.h"
#include "core/DeviceStore.h"
#include "devices/DeviceTree.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QtTest>

#include <clocale>

using namespace TreeFixture;

Q_DECLARE_METATYPE(QVector<QString>)

namespace {

const QString kMime = QStringLiteral("application/x-vistora-items");

// The tree with its model indexes reachable.
class IndexedTree : public DeviceTree {
public:
    using DeviceTree::DeviceTree;
    using DeviceTree::dragEnterEvent;
    using DeviceTree::dropEvent;
    QModelIndex indexOf(const QString &id) { return indexFromItem(findItem(*this, id)); }
};

QPoint centreOf(DeviceTree &tree, const QString &id)
{
    QTreeWidgetItem *item = findItem(tree, id);
    tree.scrollToItem(item);
    return tree.visualItemRect(item).center();
}

// Drops the payload at the viewport position, as the view hands a drop on;
// true when the event was accepted.
bool drop(IndexedTree &tree, const QPoint &pos, const QByteArray &payload,
          Qt::DropAction *action = nullptr)
{
    QMimeData mime;
    mime.setData(kMime, payload);
    QDropEvent event(pos, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    tree.dropEvent(&event);
    if (action)
        *action = event.dropAction();
    return event.isAccepted();
}

QString groupOf(const DeviceStore &store, const QString &deviceId)
{
    return store.device(deviceId)->group;
}

QString parentOf(const DeviceStore &store, const QString &groupId)
{
    return store.group(groupId)->parent;
}

void select(DeviceTree &tree, const QStringList &ids)
{
    tree.clearSelection();
    for (const QString &id : ids)
        findItem(tree, id)->setSelected(true);
}

// The grid with its drop handler reachable; never shown, so no GL is made.
class DropGrid : public VideoGrid {
public:
    using VideoGrid::dragEnterEvent;
    using VideoGrid::dropEvent;
    using VideoGrid::VideoGrid;
};

constexpr int kShutdownMs = 10000;

} // namespace

class tst_DeviceTreeDrag : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void payloadInSelectionOrder();
    void dropOnGroupMovesDeviceAndSaves();
    void dropTargets_data();
    void dropTargets();
    void readOnlyTreeRefusesDrops();
    void dragsFromOtherWidgetsAreRefused();
    void doubleClick();
    void selectedChannels_data();
    void selectedChannels();
    void gridPlacesTreePayload_data();
    void gridPlacesTreePayload();
    void cleanupTestCase();

private:
    std::unique_ptr<QTemporaryDir> configDir;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<IndexedTree> tree;
};

void tst_DeviceTreeDrag::initTestCase()
{
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    qRegisterMetaType<QVector<QString>>();
}

void tst_DeviceTreeDrag::init()
{
    configDir = std::make_unique<QTemporaryDir>();
    qputenv("VISTORA_CONFIG_DIR", configDir->path().toUtf8());
    store = std::make_unique<DeviceStore>();
    fill(*store);
    tree = std::make_unique<IndexedTree>(store.get());
    tree->resize(400, 900);
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
}

void tst_DeviceTreeDrag::cleanup()
{
    tree.reset();
    store.reset();
    configDir.reset();
}

void tst_DeviceTreeDrag::payloadInSelectionOrder()
{
    QCOMPARE(tree->model()->mimeTypes(), QStringList{kMime});
    // The model hands the items on sorted by address; the selection order wins.
    const QStringList order{kLoft, kEntrance, QStringLiteral("d-rec/2")};
    select(*tree, order);
    QModelIndexList indexes;
    for (const QString &id : order)
        indexes.append(tree->indexOf(id));
    std::unique_ptr<QMimeData> mime(tree->model()->mimeData(indexes));
    QCOMPARE(mime->formats(), QStringList{kMime});
    QCOMPARE(mime->data(kMime), QByteArray("group:g-loft\ndev:d-entrance\nch:d-rec/2"));

    // Nothing sorted or removed: the channel first, then its own device.
    select(*tree, {QStringLiteral("d-rec/2"), kRecorder});
    mime.reset(tree->model()->mimeData(
        {tree->indexOf(kRecorder), tree->indexOf(QStringLiteral("d-rec/2"))}));
    QCOMPARE(mime->data(kMime), QByteArray("ch:d-rec/2\ndev:d-rec"));
}

void tst_DeviceTreeDrag::dropOnGroupMovesDeviceAndSaves()
{
    QVERIFY(!QFile::exists(store->path));
    Qt::DropAction action = Qt::MoveAction;
    QVERIFY(drop(*tree, centreOf(*tree, kTier), "dev:d-alpha", &action));
    // The view itself removes nothing; the registry rebuilds the tree.
    QCOMPARE(action, Qt::IgnoreAction);
    QCOMPARE(groupOf(*store, kAlpha), kTier);
    QTRY_COMPARE(findItem(*tree, kAlpha)->parent(), findItem(*tree, kTier));

    // Saved after the registry's debounce, not at once.
    QVERIFY(store->saveTimer.isActive());
    QCOMPARE(store->saveTimer.interval(), 500);
    QVERIFY(!QFile::exists(store->path));
    store->saveTimer.setInterval(0); // let the pending save run now
    QTRY_VERIFY(QFile::exists(store->path));
    QFile file(store->path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray devices =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("devices")).toArray();
    bool found = false;
    for (const QJsonValue &value : devices) {
        const QJsonObject object = value.toObject();
        if (object.value(QStringLiteral("id")).toString() == kAlpha) {
            QCOMPARE(object.value(QStringLiteral("group")).toString(), kTier);
            found = true;
        }
    }
    QVERIFY(found);
}

void tst_DeviceTreeDrag::dropTargets_data()
{
    QTest::addColumn<QString>("target"); // id of the item dropped on; empty: empty space
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("expected"); // "device=group" or "group>parent"
    QTest::addColumn<int>("changes");          // devicesChanged emissions

    QTest::newRow("device onto its own channel stays")
        << QStringLiteral("d-rec/2") << QByteArray("dev:d-rec")
        << QStringList{QStringLiteral("d-rec=g-loft")} << 0;
    QTest::newRow("device onto another device joins its group")
        << kEntrance << QByteArray("dev:d-alpha") << QStringList{QStringLiteral("d-alpha=g-store")}
        << 1;
    QTest::newRow("two devices and a channel onto a group")
        << kGarage << QByteArray("dev:d-alpha\nch:d-rec/1\ndev:d-entrance")
        << QStringList{QStringLiteral("d-alpha=g-garage"), QStringLiteral("d-entrance=g-garage"),
                       QStringLiteral("d-rec=g-loft")}
        << 2;
    QTest::newRow("group onto itself") << kPavilion << QByteArray("group:g-pavilion")
                                       << QStringList{QStringLiteral("g-pavilion>")} << 0;
    QTest::newRow("group onto its subgroup") << kLoft << QByteArray("group:g-pavilion")
                                             << QStringList{QStringLiteral("g-pavilion>")} << 0;
    QTest::newRow("subgroup onto empty space goes top level")
        << QString() << QByteArray("group:g-loft") << QStringList{QStringLiteral("g-loft>")} << 1;
    QTest::newRow("group into another group")
        << kStore << QByteArray("group:g-garage") << QStringList{QStringLiteral("g-garage>g-store")}
        << 1;
    QTest::newRow("device onto empty space goes top level")
        << QString() << QByteArray("dev:d-rec") << QStringList{QStringLiteral("d-rec=")} << 1;
    QTest::newRow("unknown ids and other lines change nothing")
        << kStore << QByteArray("dev:nope\ngroup:nope\nDEV:d-alpha\nxyz")
        << QStringList{QStringLiteral("d-alpha=")} << 0;
}

void tst_DeviceTreeDrag::dropTargets()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, expected);
    QFETCH(int, changes);

    // Empty space: below the last item.
    const QPoint pos =
        target.isEmpty() ? QPoint(10, tree->viewport()->height() - 3) : centreOf(*tree, target);
    if (target.isEmpty())
        QCOMPARE(tree->itemAt(pos), nullptr);
    QSignalSpy changed(store.get(), &DeviceStore::devicesChanged);
    QVERIFY(drop(*tree, pos, payload));
    QCOMPARE(changed.count(), changes);
    for (const QString &line : expected) {
        if (line.contains(QLatin1Char('='))) {
            const QStringList parts = line.split(QLatin1Char('='));
            QCOMPARE(groupOf(*store, parts[0]), parts[1]);
        } else {
            const QStringList parts = line.split(QLatin1Char('>'));
            QCOMPARE(parentOf(*store, parts[0]), parts[1]);
        }
    }
}

void tst_DeviceTreeDrag::readOnlyTreeRefusesDrops()
{
    tree->editable = false;
    QSignalSpy changed(store.get(), &DeviceStore::devicesChanged);
    QVERIFY(!drop(*tree, centreOf(*tree, kGarage), "dev:d-alpha\ngroup:g-store"));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(groupOf(*store, kAlpha), QString());
    QCOMPARE(parentOf(*store, kStore), QString());
    QVERIFY(!store->saveTimer.isActive());
}

void tst_DeviceTreeDrag::dragsFromOtherWidgetsAreRefused()
{
    // A synthetic drag has no source widget, like a tile from the grid.
    QMimeData mime;
    mime.setData(kMime, "dev:d-alpha");
    QDragEnterEvent enter(centreOf(*tree, kGarage), Qt::CopyAction | Qt::MoveAction, &mime,
                          Qt::LeftButton, Qt::NoModifier);
    enter.accept(); // as the event arrives
    tree->dragEnterEvent(&enter);
    QVERIFY(!enter.isAccepted());
}

void tst_DeviceTreeDrag::doubleClick()
{
    QSignalSpy shown(tree.get(), &DeviceTree::showChannels);

    // A group toggles.
    QVERIFY(findItem(*tree, kStore)->isExpanded());
    doubleClickOn(*tree, centreOf(*tree, kStore));
    QVERIFY(!findItem(*tree, kStore)->isExpanded());
    doubleClickOn(*tree, centreOf(*tree, kStore));
    QVERIFY(findItem(*tree, kStore)->isExpanded());
    QCOMPARE(shown.count(), 0);

    // A device shows all its channels, not only those the filter lists.
    tree->setFilter(QStringLiteral("Двор"));
    doubleClickOn(*tree, centreOf(*tree, kRecorder));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.takeFirst().at(0).value<QVector<QString>>(),
             (QVector<QString>{QStringLiteral("d-rec/1"), QStringLiteral("d-rec/2"),
                               QStringLiteral("d-rec/3"), QStringLiteral("d-rec/4")}));
    doubleClickOn(*tree, centreOf(*tree, QStringLiteral("d-rec/2")));
    QCOMPARE(shown.takeFirst().at(0).value<QVector<QString>>(),
             QVector<QString>{QStringLiteral("d-rec/2")});

    // A one-channel device shows that channel.
    tree->setFilter(QString());
    doubleClickOn(*tree, centreOf(*tree, kEntrance));
    QCOMPARE(shown.takeFirst().at(0).value<QVector<QString>>(),
             QVector<QString>{QStringLiteral("d-entrance/1")});
}

void tst_DeviceTreeDrag::selectedChannels_data()
{
    QTest::addColumn<QStringList>("selection");
    QTest::addColumn<QVector<QString>>("expected");

    const QVector<QString> pavilion{QStringLiteral("d-rec/1"), QStringLiteral("d-rec/2"),
                                    QStringLiteral("d-rec/3"), QStringLiteral("d-rec/4")};
    QTest::newRow("group, then a channel inside it")
        << QStringList{kPavilion, QStringLiteral("d-rec/3")} << pavilion;
    QTest::newRow("channel, then its group")
        << QStringList{QStringLiteral("d-rec/3"), kPavilion}
        << QVector<QString>{QStringLiteral("d-rec/3"), QStringLiteral("d-rec/1"),
                            QStringLiteral("d-rec/2"), QStringLiteral("d-rec/4")};
    QTest::newRow("empty group") << QStringList{kEmpty} << QVector<QString>();
    QTest::newRow("devices and a group in registry order")
        << QStringList{kGarage, kEntrance}
        << QVector<QString>{QStringLiteral("d-beetle/1"), QStringLiteral("d-fir/1"),
                            QStringLiteral("d-entrance/1")};
}

void tst_DeviceTreeDrag::selectedChannels()
{
    QFETCH(QStringList, selection);
    QFETCH(QVector<QString>, expected);
    select(*tree, selection);
    QCOMPARE(tree->selectedChannels(), expected);
}

void tst_DeviceTreeDrag::gridPlacesTreePayload_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("operatorView");
    QTest::addColumn<QVector<QString>>("expected"); // cells 5 onwards

    QTest::newRow("device: its channels from the target tile")
        << QByteArray("dev:d-rec") << false
        << QVector<QString>{QStringLiteral("d-rec/1"), QStringLiteral("d-rec/2"),
                            QStringLiteral("d-rec/3"), QStringLiteral("d-rec/4"), QString()};
    QTest::newRow("channel named twice is placed once")
        << QByteArray("ch:d-rec/2\ndev:d-rec") << false
        << QVector<QString>{QStringLiteral("d-rec/2"), QStringLiteral("d-rec/1"),
                            QStringLiteral("d-rec/3"), QStringLiteral("d-rec/4"), QString()};
    QTest::newRow("group with subgroups, as the viewer may see")
        << QByteArray("group:g-pavilion") << true
        << QVector<QString>{QStringLiteral("d-rec/1"), QStringLiteral("d-rec/3"), QString()};
    QTest::newRow("hidden device places nothing")
        << QByteArray("dev:d-secret") << true << QVector<QString>{QString()};
}

void tst_DeviceTreeDrag::gridPlacesTreePayload()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, operatorView);
    QFETCH(QVector<QString>, expected);

    if (operatorView)
        loginOperator(*store);
    DropGrid grid(store.get());
    grid.resize(400, 400); // 4x4: 100-pixel tiles
    const QPoint onTile5 = grid.cellRect(5).center();
    QCOMPARE(grid.cellAt(onTile5), 5);

    QMimeData mime;
    mime.setData(kMime, payload);
    QDragEnterEvent enter(onTile5, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                          Qt::NoModifier);
    grid.dragEnterEvent(&enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction); // the tree keeps its items

    QDropEvent drop(onTile5, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                    Qt::NoModifier);
    grid.dropEvent(&drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    const QVector<QString> cells = grid.cells();
    QCOMPARE(cells.mid(5, expected.size()), expected);
    QVERIFY(cells.mid(0, 5) == QVector<QString>(5));
    QCOMPARE(grid.selected, 5);

    // Other data is refused on entry.
    QMimeData other;
    other.setText(QStringLiteral("dev:d-rec"));
    QDragEnterEvent refused(onTile5, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    grid.dragEnterEvent(&refused);
    QVERIFY(!refused.isAccepted());
}

void tst_DeviceTreeDrag::cleanupTestCase()
{
    // As at program exit: released decoders wind down on their own threads.
    StreamManager::instance()->shutdown(kShutdownMs);
}

QTEST_MAIN(tst_DeviceTreeDrag)
#include "tst_DeviceTreeDrag.moc"
