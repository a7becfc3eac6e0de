// The archive page as a new user meets it, in a fresh configuration: a
// "dahua" device on 127.0.0.1 added from the tree's menu (HTTP: the fake
// recorder listing today's recordings; RTSP: the test peer's live stream and
// recording), the "Архив" tab, a double-click on the channel in the page's
// own tree. The day's recording shows green on the timeline and plays from
// ten minutes back; the clock runs; Space pauses; "Назад на 30 с" moves the
// clock and opens nothing; "Архив" on the channel's live tile brings the
// page back with that channel. With the recording service's program beside
// the viewer and its fake answering, "Сервер записи" goes on at the same
// moment from the service. A screenshot of the playing page is kept beside
// the test program (or in VISTORA_SHOT_DIR).

#include "archive/Archive.h"
#include "archive/ArchivePage.h"
#include "archive/DahuaPlaybackPeers.h"
#include "archive/Timeline.h"
#include "common/DoubleClick.h"
#include "common/ModalAnswer.h"
#include "common/RecServerFixture.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "devices/DeviceTree.h"
#include "devices/LiveWindow.h"
#include "fakes/MediaFixture.h"
#include "shell/HeaderBar.h"
#include "video/VideoGrid.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <memory>

using ArchivePlay::anyStream;
using ArchivePlay::dahuaTime;

namespace {

constexpr int kPlayTimeoutMs = DahuaPlaybackPeers::kPlayTimeoutMs;
constexpr int kRecordedMinutes = 10;
const QString kClockFormat = QStringLiteral("dd.MM.yyyy  HH:mm:ss");
const QString kPlayPause = QStringLiteral("Воспроизведение / пауза (пробел)");
const QString kServicePassword = QStringLiteral("svc-pass");

QDateTime clockAtNoon()
{
    return DahuaPlaybackPeers::now();
}

// Whether the track's column at x shows a recording's green anywhere.
bool greenInColumn(const QImage &shot, const QRect &track, double x)
{
    constexpr int kTolerance = 24;
    const QColor green(0x27, 0xae, 0x60);
    if (x < track.left() || x > track.right())
        return false;
    for (int y = track.top(); y <= track.bottom(); ++y) {
        const QColor c = shot.pixelColor(int(x), y);
        if (qAbs(c.red() - green.red()) <= kTolerance &&
            qAbs(c.green() - green.green()) <= kTolerance &&
            qAbs(c.blue() - green.blue()) <= kTolerance)
            return true;
    }
    return false;
}

} // namespace

class tst_ArchiveWalkthrough : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dahuaRecorderFromArchiveTab();

private:
    QTemporaryDir dir;
};

void tst_ArchiveWalkthrough::initTestCase()
{
    QVERIFY(dir.isValid());
    LiveWindow::prepare(dir.filePath(QStringLiteral("config")));
    // The program's own locale: the calendar's months and weekdays in Russian.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        QSKIP("no OpenGL context here");
    // Noon today: ten minutes back lies in the morning's recording.
    ArchivePage::setClockForTests(&clockAtNoon);
}

void tst_ArchiveWalkthrough::cleanupTestCase()
{
    ArchivePage::setClockForTests(nullptr);
    Archive::setSource(Archive::Device);
}

void tst_ArchiveWalkthrough::dahuaRecorderFromArchiveTab()
{
    DahuaPlaybackPeers peers;
    QString why;
    if (!peers.start(&why))
        QSKIP(qPrintable(why));
    peers.dahua.recordFiles = DahuaPlaybackPeers::morning();

    // The recording service's program beside the viewer and its fake on a
    // loopback port, before the window: the page offers the switch only then.
    RecServerFixture service;
    const QString media = service.dir.filePath(QStringLiteral("recorded.mkv"));
    if (!MediaFixture::writeVideo(media, QStringLiteral("matroska"), 3, &why))
        QSKIP(qPrintable(why));
    service.service.setPassword(kServicePassword);
    RecServerFixture::storePassword(kServicePassword);
    service.addProgram();
    QVERIFY(service.startService());

    LiveWindow live;
    QVERIFY(live.ready());

    // The device dialog, as a person fills it in.
    {
        ModalBoxAnswerer boxes;
        QVERIFY(live.addDevice([&](QDialog *dialog) {
            QVERIFY(LiveWindow::chooseVendor(dialog, QStringLiteral("dahua")));
            QLineEdit *host = editWithPlaceholder(dialog, QStringLiteral("192.168.1.108"));
            QSpinBox *rtspPort = spinAfterLabel(dialog, QStringLiteral("RTSP:"));
            QSpinBox *httpPort = spinAfterLabel(dialog, QStringLiteral("HTTP:"));
            QVERIFY(host && rtspPort && httpPort);
            QTest::keyClicks(host, QStringLiteral("127.0.0.1"));
            rtspPort->setValue(peers.rtsp.port());
            httpPort->setValue(peers.dahua.port());
            LiveWindow::setPassword(dialog, QLatin1String(FakeDahuaDevice::kPassword));
            QPushButton *add = buttonWithText(dialog, QStringLiteral("Добавить"));
            QVERIFY(add);
            add->click();
        }));
    }
    QCOMPARE(live.store.devices.size(), 1);
    const DeviceInfo device = live.store.devices.first();
    QCOMPARE(device.vendor, QStringLiteral("dahua"));
    QCOMPARE(device.rtspPort, int(peers.rtsp.port()));
    const QVector<QString> channels = live.store.channelsOfDevice(device.id);
    QVERIFY(!channels.isEmpty());
    const QString camId = channels.first();

    // "Архив" in the header.
    auto *header = live.window.findChild<HeaderBar *>();
    QVERIFY(header);
    QAbstractButton *archiveTab = header->tabs->button(HeaderBar::kArchiveTab);
    QCOMPARE(archiveTab->text(), QStringLiteral("Архив"));
    QVERIFY(archiveTab->isEnabled());
    archiveTab->click();
    auto *page = qobject_cast<ArchivePage *>(live.pages->currentWidget());
    QVERIFY(page);
    QVERIFY(page->isActive());

    // A double-click on the channel in the page's own tree.
    auto *tree = page->findChild<DeviceTree *>();
    QVERIFY(tree);
    QTreeWidgetItem *item = tree->deviceItem(device.id);
    QVERIFY(item);
    for (int i = 0; i < item->childCount(); ++i) {
        if (item->child(i)->data(0, DeviceTree::kIdRole).toString() == camId)
            item = item->child(i);
    }
    tree->scrollToItem(item);
    doubleClickOn(*tree, tree->visualItemRect(item).center());
    QCOMPARE(page->archiveGrid()->cells().value(0), camId);
    QTRY_COMPARE(page->rowIds(), QVector<QString>{camId});

    // Green on the timeline, and playback from ten minutes back.
    const QDateTime tenBack = clockAtNoon().addSecs(-kRecordedMinutes * 60);
    QTRY_COMPARE_WITH_TIMEOUT(peers.startsAsked().value(0), dahuaTime(tenBack), kPlayTimeoutMs);
    Timeline *timeline = page->dayTimeline();
    QCOMPARE(timeline->rowStatus(0), QString());
    QVERIFY(timeline->hasRecordAt(tenBack));
    QVERIFY(!timeline->hasRecordAt(clockAtNoon().addSecs(-60)));
    QTRY_VERIFY_WITH_TIMEOUT(page->archiveGrid()->tilePosition(0) > 0, kPlayTimeoutMs);

    // The clock runs.
    QTRY_VERIFY_WITH_TIMEOUT(page->current() > tenBack, kPlayTimeoutMs);
    QTRY_VERIFY(page->clockText() != tenBack.toString(kClockFormat));
    const QImage shot = ScreenShot::window(&live.window, page->archiveGrid());
    QVERIFY(!live.saveShot(shot, QStringLiteral("archive_walkthrough.png")).isEmpty());
    // The morning shows green on the track, the night before it does not.
    const QImage track = timeline->grab().toImage();
    QVERIFY(greenInColumn(track, timeline->trackRect(), timeline->xOf(10.5 * 3600)));
    QVERIFY(!greenInColumn(track, timeline->trackRect(), timeline->xOf(8 * 3600)));

    // Space pauses, wherever the focus is inside the page. Without a window
    // manager nothing hands the activation back after the device dialog, and
    // other test programs' windows share the display and take it: the window
    // is made active within Qt and the key sent at once, with no event
    // processed in between. One key, one toggle.
    QApplication::setActiveWindow(&live.window);
    tree->setFocus();
    QVERIFY(tree->hasFocus());
    QTest::keyClick(tree, Qt::Key_Space);
    QVERIFY(page->isPaused());
    QVERIFY(!anyStream(page->archiveGrid()));
    // What the recorder is asked from here on (an open already on its way
    // may still arrive) is checked at the end.
    const int startsAtPause = peers.startsAsked().size();

    // "Назад на 30 с": the clock moves back, nothing is opened.
    const QDateTime paused = page->current();
    QToolButton *back = buttonWithTip(page, QStringLiteral("Назад на 30 с"));
    QVERIFY(back);
    back->click();
    const QDateTime moved = paused.addSecs(-30);
    QCOMPARE(page->current(), moved);
    QCOMPARE(page->clockText(), moved.toString(kClockFormat));
    QCOMPARE(timeline->cursorTime(), moved);
    QVERIFY(!anyStream(page->archiveGrid()));

    // The channel live: "Просмотр", the channel from the live tree, then
    // "Архив" in its tile's menu.
    header->tabs->button(HeaderBar::kLiveTab)->click();
    QVERIFY(!page->isActive());
    live.tree->setFocus();
    live.tree->setCurrentItem(live.tree->deviceItem(device.id));
    QTest::keyClick(live.tree, Qt::Key_Return);
    QCOMPARE(live.grid->tiles.at(0).camId, camId);
    QTRY_VERIFY2_WITH_TIMEOUT(live.tilePlaying(0), qPrintable(live.tileStatus(0)), kPlayTimeoutMs);
    {
        QMenu menu;
        live.grid->tileMenu(&menu, 0);
        QAction *archive = actionNamed(menu, QStringLiteral("Архив"));
        QVERIFY(archive);
        archive->trigger();
    }
    QCOMPARE(live.pages->currentWidget(), page);
    QCOMPARE(header->tabs->checkedId(), int(HeaderBar::kArchiveTab));
    QVERIFY(page->isActive());
    QCOMPARE(page->archiveGrid()->cells().value(0), camId);
    QCOMPARE(page->rowIds(), QVector<QString>{camId});
    QVERIFY(page->isPaused());
    QCOMPARE(page->current(), moved);

    // "Сервер записи": the same moment, now from the service.
    const QString dayText = DahuaPlaybackPeers::day().toString(Qt::ISODate);
    QVERIFY(service.service.setPlayFile(camId, media));
    service.service.setCams(QJsonArray{QJsonObject{{"id", camId}, {"name", device.name}}});
    service.service.setDay(
        camId, DahuaPlaybackPeers::day(),
        QJsonObject{
            {"segments", QJsonArray{QJsonObject{{"s", dayText + QStringLiteral("T09:00:00")},
                                                {"e", dayText + QStringLiteral("T11:55:00")},
                                                {"k", "c"}}}}});
    QToolButton *server = buttonWithText<QToolButton>(page, QStringLiteral("Сервер записи"));
    QVERIFY(server && server->isVisible());
    server->click();
    QCOMPARE(Archive::source(), Archive::Server);
    QVERIFY(page->isPaused());
    QCOMPARE(page->current(), moved);
    QVERIFY(!anyStream(page->archiveGrid()));
    QTRY_VERIFY_WITH_TIMEOUT(timeline->hasRecordAt(moved), kPlayTimeoutMs);
    buttonWithTip(page, kPlayPause)->click();
    QVERIFY(!page->isPaused());
    const QString from = moved.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    QTRY_VERIFY_WITH_TIMEOUT(service.service.playFroms().contains(from), kPlayTimeoutMs);
    for (const QString &asked : service.service.playFroms())
        QCOMPARE(asked, from);
    QTRY_VERIFY_WITH_TIMEOUT(page->archiveGrid()->tilePosition(0) > 0, kPlayTimeoutMs);
    // Since the pause no stream went to the recorder: neither for the step
    // back nor, after the switch, for the service's playback. Only an open
    // already on its way while it played may have reached it, and that one
    // starts no later than the paused moment.
    for (const QString &start : peers.startsAsked().mid(startsAtPause)) {
        QVERIFY2(start <= dahuaTime(paused), qPrintable(start));
        QVERIFY2(start != dahuaTime(moved), qPrintable(start));
    }
    QVERIFY(!live.saveShot(ScreenShot::window(&live.window, page->archiveGrid()),
                           QStringLiteral("archive_walkthrough_service.png"))
                 .isEmpty());
}

QTEST_MAIN(tst_ArchiveWalkthrough)
#include "tst_ArchiveWalkthrough.moc"
