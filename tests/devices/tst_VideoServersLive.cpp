#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "devices/DeviceTree.h"
#include "devices/LiveWindow.h"
#include "fakes/FakeEchdServer.h"
#include "fakes/FakeTrassirServer.h"
#include "fakes/RtspTestServer.h"
#include "video/StreamDecoder.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Video servers as a new user meets them, in a fresh configuration: a TRASSIR
// server added in the device dialog (the fake SDK over HTTPS with its
// self-signed certificate trusted, the RTSP test server as its video port),
// its first channel dragged onto a tile and playing; trust unticked, the
// tile shows the self-signed hint; an ЕЦХД server added and played the same
// way; then four tiles of the TRASSIR server, all on the one login. The
// screenshot is kept beside the test program (or in VISTORA_SHOT_DIR).
class tst_VideoServersLive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void addServersAndWatch();

private:
    QTemporaryDir dir;
};

namespace {

constexpr int kFirstFrameMs = 30000;
constexpr int kAdvanceMs = 10000;
constexpr int kRepaintMs = 500;
constexpr int kEchdTile = 4;
constexpr int kTrassirChannels = 4;
const QString kUser = QStringLiteral("operator");
const QString kPassword = QStringLiteral("p@ss:w/rd");
const QString kTrustText = QStringLiteral("Доверять сертификату сервера (самоподписанный)");
const QString kHint = QStringLiteral("Если на сервере самоподписанный сертификат — включите "
                                     "«Доверять сертификату сервера» в настройках устройства");

// What a person types into the device dialog.
struct Entry {
    QString vendor;
    QString name;
    int httpPort = 0;
    int rtspPort = 0; // 0: the vendor's default stays
    int channels = 1;
    bool trust = false;
};

void fill(QDialog *dialog, const Entry &entry)
{
    QVERIFY(LiveWindow::chooseVendor(dialog, entry.vendor));
    editWithPlaceholder(dialog, QStringLiteral("например: Склад, регистратор 1"))
        ->setText(entry.name);
    QTest::keyClicks(editWithPlaceholder(dialog, QStringLiteral("192.168.1.108")),
                     QStringLiteral("127.0.0.1"));
    spinAfterLabel(dialog, QStringLiteral("HTTP:"))->setValue(entry.httpPort);
    if (entry.rtspPort)
        spinAfterLabel(dialog, QStringLiteral("RTSP:"))->setValue(entry.rtspPort);
    spinAfterLabel(dialog, QStringLiteral("каналов:"))->setValue(entry.channels);
    for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
        if (edit->echoMode() == QLineEdit::Password)
            edit->setText(kPassword);
        else if (edit->text() == QLatin1String("admin"))
            edit->setText(kUser);
    }
    auto *trust = buttonWithText<QCheckBox>(dialog, kTrustText);
    QVERIFY(trust);
    QCOMPARE(trust->isVisible(), entry.vendor == QLatin1String("trassir_server"));
    trust->setChecked(entry.trust);
}

// "Добавить устройство…" in the tree's menu, the dialog filled in and
// added; the server's detection names its channels.
void addDevice(LiveWindow &live, const Entry &entry)
{
    QVERIFY(live.addDevice([&](QDialog *dialog) {
        fill(dialog, entry);
        buttonWithText(dialog, QStringLiteral("Добавить"))->click();
    }));
}

// "Изменить устройство…" on the device, the trust box set, saved.
void setTrust(LiveWindow &live, const QString &deviceId, bool trust)
{
    QVERIFY(live.editDevice(deviceId, [&](QDialog *dialog) {
        buttonWithText<QCheckBox>(dialog, kTrustText)->setChecked(trust);
        buttonWithText(dialog, QStringLiteral("Сохранить"))->click();
    }));
}

// Drags the tree item onto the grid's cell as the mouse would hand it over.
void dragOnto(DeviceTree *tree, QTreeWidgetItem *item, VideoGrid *grid, int cell)
{
    tree->clearSelection();
    tree->setCurrentItem(item);
    std::unique_ptr<QMimeData> mime(
        tree->model()->mimeData(tree->selectionModel()->selectedIndexes()));
    const QPoint at = grid->cellRect(cell).center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(grid, &enter);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(grid, &drop);
}

} // namespace

void tst_VideoServersLive::initTestCase()
{
    QVERIFY(dir.isValid());
    LiveWindow::prepare(dir.path());
}

void tst_VideoServersLive::addServersAndWatch()
{
    QString why;
    RtspTestServer rtsp;
    if (!rtsp.start(&why))
        QSKIP(qPrintable(why));
    FakeTrassirServer trassir;
    trassir.user = kUser;
    trassir.password = kPassword;
    trassir.channels = {{QStringLiteral("g-1"), QStringLiteral("Въезд")},
                        {QStringLiteral("g-2"), QStringLiteral("Двор")},
                        {QStringLiteral("g-3"), QStringLiteral("Склад")},
                        {QStringLiteral("g-4"), QStringLiteral("Касса")}};
    if (!trassir.start(&why))
        QSKIP(qPrintable(why));
    FakeEchdServer echd;
    echd.cameras = {{QStringLiteral("cam-17"), 1, QStringLiteral("Подъезд 1"),
                     rtsp.url(QStringLiteral("/h264")), QString()}};
    QVERIFY(echd.listen(FakeHttpServer::Auth::Digest, kUser, kPassword));

    LiveWindow live;
    QVERIFY(live.ready());
    const DeviceStore &store = live.store;
    DeviceTree *tree = live.tree;
    VideoGrid *grid = live.grid;
    QVERIFY(store.devices.isEmpty());
    grid->setLayoutName(QStringLiteral("3x3"));

    // The TRASSIR server, its certificate trusted.
    addDevice(live, {QStringLiteral("trassir_server"), QStringLiteral("Видеосервер"),
                     trassir.port(), rtsp.port(), kTrassirChannels, true});
    QCOMPARE(store.devices.size(), 1);
    const DeviceInfo server = store.devices.first();
    QCOMPARE(server.vendor, QStringLiteral("trassir_server"));
    QVERIFY(server.trustSelfSigned);
    QCOMPARE(server.httpPort, int(trassir.port()));
    QCOMPARE(server.rtspPort, int(rtsp.port()));
    QCOMPARE(server.channelNames.value(1), QStringLiteral("Въезд")); // detected
    live.pages->setCurrentIndex(0);

    // Channel 1 dragged onto the first tile: live video.
    QTreeWidgetItem *serverItem = tree->deviceItem(server.id);
    QCOMPARE(serverItem->childCount(), kTrassirChannels);
    dragOnto(tree, serverItem->child(0), grid, 0);
    QCOMPARE(grid->tiles.at(0).camId, server.id + QStringLiteral("/1"));
    QTRY_VERIFY2_WITH_TIMEOUT(live.tilePlaying(0), qPrintable(live.tileStatus(0)), kFirstFrameMs);
    const quint64 first = grid->tiles.at(0).decoder->frameSeq;
    QTRY_VERIFY_WITH_TIMEOUT(grid->tiles.at(0).decoder->frameSeq > first + 10, kAdvanceMs);

    // Trust unticked: the playing tile loses its stream, and a channel
    // dragged onto an empty tile says why and what to do.
    setTrust(live, server.id, false);
    QVERIFY(!store.device(server.id)->trustSelfSigned);
    QTRY_VERIFY_WITH_TIMEOUT(live.tileStatus(0).contains(kHint), kFirstFrameMs);
    dragOnto(tree, tree->deviceItem(server.id)->child(1), grid, 1);
    QTRY_VERIFY_WITH_TIMEOUT(live.tileStatus(1).contains(kHint), kFirstFrameMs);
    QVERIFY(live.tileStatus(1).startsWith(QStringLiteral("TRASSIR SDK недоступен (")));
    QVERIFY(!live.tilePlaying(0) && !live.tilePlaying(1));
    QTest::qWait(kRepaintMs);
    live.saveShot(ScreenShot::window(&live.window, grid), QStringLiteral("servers_untrusted.png"));
    setTrust(live, server.id, true);

    // The ЕЦХД server (Digest login), its only channel onto the last column.
    addDevice(live, {QStringLiteral("echd"), QStringLiteral("Городской сервер"), echd.port(), 0, 1,
                     false});
    QCOMPARE(store.devices.size(), 2);
    const DeviceInfo city = store.devices.last();
    QCOMPARE(city.vendor, QStringLiteral("echd"));
    dragOnto(tree, tree->deviceItem(city.id), grid, kEchdTile);
    QCOMPARE(grid->tiles.at(kEchdTile).camId, city.id + QStringLiteral("/1"));
    QTRY_VERIFY_WITH_TIMEOUT(live.tilePlaying(kEchdTile), kFirstFrameMs);

    // The whole TRASSIR server onto the first tile: four tiles, one login.
    dragOnto(tree, tree->deviceItem(server.id), grid, 0); // the tree was rebuilt meanwhile
    for (int cell = 0; cell < kTrassirChannels; ++cell) {
        QCOMPARE(grid->tiles.at(size_t(cell)).camId,
                 server.id + QStringLiteral("/%1").arg(cell + 1));
        QTRY_VERIFY_WITH_TIMEOUT(live.tilePlaying(cell), kFirstFrameMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(live.tilePlaying(kEchdTile), kFirstFrameMs);
    QCOMPARE(trassir.logins(), 1);
    QVERIFY(trassir.sdk().requests(QStringLiteral("/get_video")).size() >= kTrassirChannels + 1);

    QTest::qWait(kRepaintMs);
    const QImage shot = ScreenShot::window(&live.window, grid);
    QVERIFY(!live.saveShot(shot, QStringLiteral("servers_live.png")).isEmpty());
    for (int cell : {0, 1, 2, 3, kEchdTile}) {
        const int colours = live.tileColours(shot, cell);
        QVERIFY2(colours >= 6, qPrintable(QStringLiteral("tile %1: %2").arg(cell).arg(colours)));
    }
}

QTEST_MAIN(tst_VideoServersLive)
#include "tst_VideoServersLive.moc"
