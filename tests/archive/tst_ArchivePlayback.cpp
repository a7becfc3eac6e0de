#include "DahuaPlaybackPeers.h"
#include "archive/Archive.h"
#include "archive/ArchivePage.h"
#include "archive/Timeline.h"
#include "common/ConfigDir.h"
#include "common/RecServerFixture.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/DeviceStore.h"
#include "core/Theme.h"
#include "fakes/MediaFixture.h"
#include "video/InputHeaders.h"
#include "video/VideoGrid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

// The archive page playing a Dahua recorder on 127.0.0.1 as a user sees it
// (DahuaPlaybackPeers: the fake recorder's finder, the RTSP peer's recording).

namespace {

const QDate kDay = DahuaPlaybackPeers::day();
const QDateTime kNow = DahuaPlaybackPeers::now();
constexpr int kPlayTimeoutMs = DahuaPlaybackPeers::kPlayTimeoutMs;

QDateTime nowForTest()
{
    return kNow;
}

} // namespace

using ArchivePlay::anyStream;
using ArchivePlay::dahuaTime;

class tst_ArchivePlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void todayPausedStepsAndResume();
    void advanceOverTheEnd();
    void serviceSwitchAtTheSameMoment();

private:
    void startPage(const QVector<FakeDahuaDevice::RecordFile> &files);
    QStringList startsAsked() const { return peers->startsAsked(); }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DahuaPlaybackPeers> peers;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<ArchivePage> page;
};

void tst_ArchivePlayback::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
    Theme::apply(*qApp); // the screenshot shows the program's look
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        QSKIP("no OpenGL context here");
}

void tst_ArchivePlayback::init()
{
    dir = std::make_unique<QTemporaryDir>();
    useConfigDir(dir->path());
    ArchivePage::setClockForTests(&nowForTest);
    peers = std::make_unique<DahuaPlaybackPeers>();
    QString why;
    if (!peers->start(&why))
        QSKIP(qPrintable(why));
}

void tst_ArchivePlayback::cleanup()
{
    page.reset();
    store.reset();
    peers.reset();
    ArchivePage::setClockForTests(nullptr);
    dir.reset();
}

void tst_ArchivePlayback::startPage(const QVector<FakeDahuaDevice::RecordFile> &files)
{
    peers->dahua.recordFiles = files;
    store = std::make_unique<DeviceStore>();
    DeviceInfo recorder;
    recorder.id = QStringLiteral("nvr");
    recorder.name = QStringLiteral("Склад");
    recorder.vendor = QStringLiteral("dahua");
    recorder.host = QStringLiteral("127.0.0.1");
    recorder.httpPort = peers->dahua.port();
    recorder.rtspPort = peers->rtsp.port();
    recorder.user = QLatin1String(FakeDahuaDevice::kUser);
    recorder.password = QLatin1String(FakeDahuaDevice::kPassword);
    store->addDevice(recorder);

    page = std::make_unique<ArchivePage>(store.get());
    page->resize(1280, 800);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page.get()));
    page->setActive(true);
    page->archiveGrid()->placeCameras({QStringLiteral("nvr/1")}, 0);
}

void tst_ArchivePlayback::todayPausedStepsAndResume()
{
    startPage(DahuaPlaybackPeers::morning());
    ArchivePage *p = page.get();

    // Today starts ten minutes back, that moment being recorded.
    const QDateTime tenBack = kNow.addSecs(-600);
    QTRY_COMPARE_WITH_TIMEOUT(startsAsked().value(0), dahuaTime(tenBack), kPlayTimeoutMs);
    QCOMPARE(p->dayTimeline()->rowStatus(0), QString());
    QVERIFY(p->dayTimeline()->hasRecordAt(tenBack));
    // The picture arrives and the clock runs from there.
    QTRY_VERIFY_WITH_TIMEOUT(p->archiveGrid()->tilePosition(0) > 0, kPlayTimeoutMs);
    QTRY_VERIFY(p->current() > tenBack);
    QTRY_VERIFY(p->clockText() != tenBack.toString(QStringLiteral("dd.MM.yyyy  HH:mm:ss")));
    const QString shot = ScreenShot::save(ScreenShot::window(p, p->archiveGrid()),
                                          QStringLiteral("archive_page_playing.png"));
    QVERIFY(!shot.isEmpty());

    // Pause, then two steps back: the clock moves, nothing is opened.
    buttonWithTip(p, QStringLiteral("Воспроизведение / пауза (пробел)"))->click();
    QVERIFY(p->isPaused());
    QVERIFY(!anyStream(p->archiveGrid()));
    const QDateTime paused = p->current();
    QToolButton *back = buttonWithTip(p, QStringLiteral("Назад на 30 с"));
    back->click();
    back->click();
    const QDateTime moved = paused.addSecs(-60);
    QCOMPARE(p->current(), moved);
    QCOMPARE(p->clockText(), moved.toString(QStringLiteral("dd.MM.yyyy  HH:mm:ss")));
    QCOMPARE(p->dayTimeline()->cursorTime(), moved);
    QVERIFY(!anyStream(p->archiveGrid()));

    // Play opens the stream at the moved position; the step between was
    // never asked for.
    buttonWithTip(p, QStringLiteral("Воспроизведение / пауза (пробел)"))->click();
    QVERIFY(!p->isPaused());
    QTRY_VERIFY_WITH_TIMEOUT(startsAsked().contains(dahuaTime(moved)), kPlayTimeoutMs);
    QVERIFY(!startsAsked().contains(dahuaTime(paused.addSecs(-30))));
}

void tst_ArchivePlayback::advanceOverTheEnd()
{
    // A four-second recording, then a gap: when the stream ends the page
    // goes on at the next recording of the day.
    const QDateTime first(kDay, QTime(11, 0, 0));
    const QDateTime second(kDay, QTime(11, 30, 0));
    startPage({{first, first.addSecs(4), {}, {}}, {second, second.addSecs(600), {}, {}}});
    QTRY_COMPARE_WITH_TIMEOUT(startsAsked().value(0), dahuaTime(first), kPlayTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(startsAsked().contains(dahuaTime(second)), kPlayTimeoutMs);
    QCOMPARE(page->dayTimeline()->cursorTime().date(), kDay);
    QVERIFY(page->current() >= second);
}

void tst_ArchivePlayback::serviceSwitchAtTheSameMoment()
{
    RecServerFixture f;
    QString why;
    const QString media = f.dir.path() + QStringLiteral("/recorded.mkv");
    if (!MediaFixture::writeVideo(media, QStringLiteral("matroska"), 3, &why))
        QSKIP(qPrintable(why));
    QVERIFY(f.service.setPlayFile(QStringLiteral("nvr/1"), media));
    const QString dayText = kDay.toString(Qt::ISODate);
    f.service.setDay(QStringLiteral("nvr/1"), kDay,
                     QJsonObject{{"segments", QJsonArray{QJsonObject{
                                                  {"s", dayText + QStringLiteral("T09:00:00")},
                                                  {"e", dayText + QStringLiteral("T11:55:00")},
                                                  {"k", "c"}}}}});
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.service.setCams(QJsonArray{QJsonObject{{"id", "nvr/1"}, {"name", "Склад"}}});
    f.addProgram();
    QVERIFY(f.startService());
    RecServer &client = f.makeClient();
    QTRY_COMPARE_WITH_TIMEOUT(client.state, int(RecServer::Running), 10000);
    InputHeaders::install(&RecServer::playHeaders);

    startPage(DahuaPlaybackPeers::morning());
    ArchivePage *p = page.get();
    QToolButton *server = nullptr;
    for (QToolButton *button : p->findChildren<QToolButton *>())
        if (button->text() == QStringLiteral("Сервер записи"))
            server = button;
    QVERIFY(server && !server->isHidden());
    QTRY_VERIFY_WITH_TIMEOUT(p->archiveGrid()->tilePosition(0) > 0, kPlayTimeoutMs);

    // Paused on the recorder, switched to the service: still paused, at the
    // same moment, and the service is asked from that moment.
    buttonWithTip(p, QStringLiteral("Воспроизведение / пауза (пробел)"))->click();
    const QDateTime paused = p->current();
    server->click();
    QCOMPARE(Archive::source(), Archive::Server);
    QVERIFY(p->isPaused());
    QCOMPARE(p->current(), paused);
    QVERIFY(!anyStream(p->archiveGrid()));
    buttonWithTip(p, QStringLiteral("Воспроизведение / пауза (пробел)"))->click();
    const QString from = paused.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    QTRY_VERIFY_WITH_TIMEOUT(f.service.playFroms().contains(from), kPlayTimeoutMs);
    for (const QString &asked : f.service.playFroms())
        QCOMPARE(asked, from);
    // The service's recording reaches the tile.
    QTRY_VERIFY_WITH_TIMEOUT(p->archiveGrid()->tilePosition(0) > 0, kPlayTimeoutMs);

    page.reset();
    InputHeaders::install(nullptr);
    Archive::setSource(Archive::Device);
}

QTEST_MAIN(tst_ArchivePlayback)
#include "tst_ArchivePlayback.moc"
