#include "archive/Archive.h"
#include "archive/ArchivePage.h"
#include "archive/ExportDialog.h"
#include "archive/ExportWindow.h"
#include "archive/RecordSearch.h"
#include "archive/Timeline.h"
#include "common/ConfigDir.h"
#include "common/ModalAnswer.h"
#include "common/RecServerFixture.h"
#include "common/WidgetLookup.h"
#include "core/Auth.h"
#include "core/DeviceStore.h"
#include "core/ElidedLabel.h"
#include "core/Theme.h"
#include "video/VideoGrid.h"

#include <QAbstractButton>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <atomic>

// The archive page over a registry on 127.0.0.x: its rows and their
// statuses, the searches it starts, the source switch, the channels it
// places, the export periods it offers, and the playback state it keeps.
// Recorded days come from the worker-thread vendors' day query (Xiongmai
// devices here), so no device is asked; streams are never opened since no
// tile plays before playback starts and the tests check what would open.

namespace {

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0, 0));
const QDate kPastDay(2026, 3, 3);

QDateTime nowForTest()
{
    return kNow;
}

QStringList statusesOf(const Timeline *timeline)
{
    QStringList out;
    for (int i = 0; i < timeline->rowCount(); ++i)
        out << timeline->rowStatus(i);
    return out;
}

// The transport bar's hint line.
ElidedLabel *hintLabel(ArchivePage *page)
{
    for (auto *label : page->findChildren<ElidedLabel *>(QStringLiteral("Hint"))) {
        if (label->text() == page->hintText())
            return label;
    }
    return nullptr;
}

bool anyStream(const VideoGrid *grid)
{
    for (const VideoGrid::Tile &tile : grid->tiles) {
        if (tile.decoder)
            return true;
    }
    return false;
}

} // namespace

class tst_ArchivePage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void rowsAndStatuses_data();
    void rowsAndStatuses();
    void dayHintTellsHowSearchesEnded_data();
    void dayHintTellsHowSearchesEnded();
    void accessChangeRebuildsRows();
    void staleResultsAfterRebuild();
    void sixteenChannelsSearchOnce();
    void sourceSwitchWithoutService();
    void sourceFollowsServiceManager_data();
    void sourceFollowsServiceManager();
    void sourceSwitch_data();
    void sourceSwitch();
    void openCamera_data();
    void openCamera();
    void exportPeriods();
    void exportDialogQueuesIntoWindow();
    void exportWithoutArchiveStaysOpen();
    void playback_data();
    void playback();
    void todayStartsTenMinutesBack_data();
    void todayStartsTenMinutesBack();
    void hidingPauses();
    void hintShortensWithTip();
    void hintReadsWhole_data();
    void hintReadsWhole();

private:
    ArchivePage *makePage();
    // Puts the channels into the grid from cell 0 and waits for their rows
    // to be searched.
    void place(const QStringList &ids);
    void waitSearches();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<DeviceStore> store;
    std::unique_ptr<ArchivePage> page;
    QMutex queryMutex;
    QStringList queried; // channel ids, under queryMutex
};

// Channel 1 recorded 10:00–11:00 and 14:00–14:30, channel 2 nothing,
// channel 3 failed; other channels 13:00–13:10.
static RecordSearch::WorkerDay dayOf(int channel, const QDate &date)
{
    RecordSearch::WorkerDay day;
    auto segment = [&](QTime from, QTime to) {
        RecordSegment s;
        s.start = QDateTime(date, from);
        s.end = QDateTime(date, to);
        s.kind = 0;
        day.segments.append(s);
    };
    switch (channel) {
    case 1:
        segment(QTime(14, 0), QTime(14, 30));
        segment(QTime(10, 0), QTime(11, 0));
        break;
    case 2:
        break;
    case 3:
        day.error = QStringLiteral("Регистратор не отвечает");
        break;
    default:
        segment(QTime(13, 0), QTime(13, 10));
    }
    return day;
}

void tst_ArchivePage::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
    // Drawn as the program draws it: its fonts, style and style sheet.
    Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
}

void tst_ArchivePage::init()
{
    dir = std::make_unique<QTemporaryDir>();
    useConfigDir(dir->path());
    ArchivePage::setClockForTests(&nowForTest);
    {
        QMutexLocker lock(&queryMutex);
        queried.clear();
    }
    RecordSearch::setDayQueryForTests([this](const DeviceInfo &device, int channel,
                                             const QDate &date, const std::atomic<bool> *) {
        {
            QMutexLocker lock(&queryMutex);
            queried << device.id + QLatin1Char('/') + QString::number(channel);
        }
        return dayOf(channel, date);
    });
    store = std::make_unique<DeviceStore>();
    DeviceInfo recorder;
    recorder.id = QStringLiteral("x");
    recorder.name = QStringLiteral("Склад");
    recorder.vendor = QStringLiteral("xiongmai");
    recorder.type = QStringLiteral("NVR");
    recorder.host = QStringLiteral("127.0.0.31");
    recorder.channels = 16;
    store->addDevice(recorder);
    DeviceInfo camera;
    camera.id = QStringLiteral("ax");
    camera.name = QStringLiteral("Ворота");
    camera.vendor = QStringLiteral("axis");
    camera.host = QStringLiteral("127.0.0.32");
    store->addDevice(camera);
    camera.id = QStringLiteral("ay");
    camera.name = QStringLiteral("Двор");
    camera.host = QStringLiteral("127.0.0.33");
    store->addDevice(camera);
}

void tst_ArchivePage::cleanup()
{
    page.reset();
    store.reset();
    RecordSearch::setDayQueryForTests(nullptr);
    ArchivePage::setClockForTests(nullptr);
    Archive::setSource(Archive::Device);
    dir.reset();
}

ArchivePage *tst_ArchivePage::makePage()
{
    page = std::make_unique<ArchivePage>(store.get());
    page->resize(1400, 900);
    return page.get();
}

void tst_ArchivePage::place(const QStringList &ids)
{
    page->archiveGrid()->placeCameras(ids.toVector(), 0);
    QTRY_VERIFY(!page->rowIds().isEmpty());
    waitSearches();
}

void tst_ArchivePage::waitSearches()
{
    // Every searched row leaves "поиск записей…" when its search reports.
    QTRY_VERIFY_WITH_TIMEOUT(
        !statusesOf(page->dayTimeline()).contains(QStringLiteral("поиск записей…")), 30000);
}

// A hint longer than its line, such as a grid's message, ends in "…" and
// its tool tip holds it whole, never cut mid-word.
void tst_ArchivePage::hintShortensWithTip()
{
    ArchivePage *p = makePage();
    p->resize(1366, 700);
    p->show();
    QVERIFY(QTest::qWaitForWindowExposed(p));
    ElidedLabel *hint = hintLabel(p);
    QVERIFY(hint);
    QCOMPARE(hint->toolTip(), p->hintText());

    buttonWithTip(p, QStringLiteral("Ножницы: отметьте на шкале начало и конец фрагмента для "
                                    "экспорта"))
        ->click();
    const QString scissors = QStringLiteral(
        "Ножницы: щёлкните на шкале начало фрагмента, затем конец (или протяните мышью)");
    QCOMPARE(hint->text(), scissors);
    QCOMPARE(hint->toolTip(), scissors);

    const QString message = QStringLiteral("Не удалось открыть архив канала: ").repeated(8);
    emit p->archiveGrid()->message(message);
    QCOMPARE(hint->toolTip(), message);
    QTRY_VERIFY(hint->width() < hint->fontMetrics().horizontalAdvance(message));
    QVERIFY2(hint->shownText().endsWith(QStringLiteral("…")), qPrintable(hint->shownText()));
    QVERIFY(message.startsWith(hint->shownText().chopped(1)));
}

void tst_ArchivePage::hintReadsWhole_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("scissors"); // else the empty page's hint
    QTest::addColumn<bool>("inRow");    // beside the clock, else on a line of its own
    QTest::newRow("1366, empty page") << 1366 << false << false;
    QTest::newRow("1366, scissors") << 1366 << true << false;
    QTest::newRow("1920, empty page") << 1920 << false << true;
}

// The page as wide as a laptop's screen leaves the hint too little room
// beside the clock: it takes a line of its own and reads whole. On a full HD
// screen it stays in the row.
void tst_ArchivePage::hintReadsWhole()
{
    QFETCH(int, width);
    QFETCH(bool, scissors);
    QFETCH(bool, inRow);
    ArchivePage *p = makePage();
    p->resize(width, 700);
    p->show();
    QVERIFY(QTest::qWaitForWindowExposed(p));
    if (scissors)
        buttonWithTip(p, QStringLiteral("Ножницы: отметьте на шкале начало и конец фрагмента "
                                        "для экспорта"))
            ->click();
    ElidedLabel *hint = hintLabel(p);
    QVERIFY(hint);
    QVERIFY(!hint->text().isEmpty());
    QTRY_COMPARE(hint->shownText(), hint->text());
    const QLabel *clock = p->findChild<QLabel *>(QStringLiteral("Clock"));
    const int middle = hint->geometry().center().y();
    QCOMPARE(clock->geometry().top() <= middle && middle <= clock->geometry().bottom(), inRow);
}

void tst_ArchivePage::construction()
{
    ArchivePage *p = makePage();
    QCOMPARE(p->archiveGrid()->layout(), QStringLiteral("2x2"));
    QVERIFY(p->archiveGrid()->isPaused());
    QVERIFY(p->archiveGrid()->isArchiveMode());
    QCOMPARE(p->dayTimeline()->shownDay(), kNow.date());
    QCOMPARE(p->dayTimeline()->rowCount(), 0);
    QCOMPARE(p->hintText(),
             QStringLiteral("Перетащите каналы из списка слева, выберите дату в календаре"));
    QCOMPARE(p->clockText(), QStringLiteral("—"));
    QCOMPARE(p->dayCalendar()->maximumDate(), kNow.date());
    QCOMPARE(p->dayCalendar()->selectedDate(), kNow.date());

    // Export comes with its dialog: its buttons are on.
    QToolButton *cut = buttonWithTip(
        p, QStringLiteral("Ножницы: отметьте на шкале начало и конец фрагмента для экспорта"));
    QToolButton *exportButton = buttonWithTip(p, QStringLiteral("Экспорт фрагмента в MP4…"));
    QVERIFY(cut && exportButton);
    QVERIFY(cut->isEnabled());
    QVERIFY(exportButton->isEnabled());
    QVERIFY(p->archiveGrid()->exportEnabled);
    for (const char *text : {"24 ч", "6 ч", "1 ч", "10 мин"})
        QVERIFY2(buttonWithText<QToolButton>(p, QString::fromUtf8(text)), text);
    QCOMPARE(p->findChildren<QToolButton *>(QStringLiteral("LayoutBtn")).size(), 4);
    bool legend = false;
    for (QLabel *label : p->findChildren<QLabel *>(QStringLiteral("Hint")))
        legend = legend || label->text().contains(QStringLiteral("Постоянная запись"));
    QVERIFY(legend);
}

void tst_ArchivePage::rowsAndStatuses_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("user"); // "": users off; "admin", "limited", "nobody"
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("statuses");

    const QString none = QStringLiteral("нет записей за этот день");
    const QString unsupported = QStringLiteral("архив для этого устройства пока не поддерживается");
    const QString failed = QStringLiteral("Регистратор не отвечает");
    QTest::newRow("recorded, empty, failed")
        << QStringList{"x/1", "x/2", "x/3"} << "" << QStringList{"x/1", "x/2", "x/3"}
        << QStringList{"", none, failed};
    QTest::newRow("duplicate cell gives one row")
        << QStringList{"x/1", "x/4", "x/1"} << "" << QStringList{"x/1", "x/4"}
        << QStringList{"", ""};
    QTest::newRow("device without archive")
        << QStringList{"ax/1", "x/4"} << "" << QStringList{"ax/1", "x/4"}
        << QStringList{unsupported, ""};
    QTest::newRow("only unsupported")
        << QStringList{"ax/1"} << "" << QStringList{"ax/1"} << QStringList{unsupported};
    QTest::newRow("administrator sees all")
        << QStringList{"x/1", "x/4"} << "admin" << QStringList{"x/1", "x/4"} << QStringList{"", ""};
    QTest::newRow("operator without archive right of one")
        << QStringList{"x/1", "x/4"} << "limited" << QStringList{"x/4"} << QStringList{""};
    QTest::newRow("users on, nobody logged in")
        << QStringList{"x/1", "x/4"} << "nobody" << QStringList{} << QStringList{};
}

void tst_ArchivePage::rowsAndStatuses()
{
    QFETCH(QStringList, cells);
    QFETCH(QString, user);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, statuses);

    if (!user.isEmpty()) {
        DeviceStore::User admin = Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"),
                                                 QStringLiteral("pw-boss-1"));
        DeviceStore::User limited = Auth::makeUser(QStringLiteral("op"), QStringLiteral("operator"),
                                                   QStringLiteral("pw-op-1"));
        limited.allArch = false;
        limited.arch = QStringList{QStringLiteral("x/4")};
        store->users = {admin, limited};
        store->securityEnabled = true;
        store->viewer = user == QLatin1String("admin")     ? admin.name
                        : user == QLatin1String("limited") ? limited.name
                                                           : QString();
    }
    ArchivePage *p = makePage();
    p->archiveGrid()->placeCameras(cells.toVector(), 0);
    QTRY_COMPARE(p->rowIds(), rows.toVector());
    waitSearches();
    QCOMPARE(statusesOf(p->dayTimeline()), statuses);
    if (rows.isEmpty()) {
        QCOMPARE(p->hintText(),
                 QStringLiteral("Перетащите каналы из списка слева, выберите дату в календаре"));
        return;
    }
    // Every row reported: the search hint is gone, and the cursor stands on
    // the first recording when the page is not shown (10:00 when channel 1 is
    // there, 13:00 for the others, none without recordings).
    QTRY_VERIFY(p->hintText() != QStringLiteral("Поиск записей…"));
    const bool recorded =
        rows.contains(QStringLiteral("x/1")) || rows.contains(QStringLiteral("x/4"));
    if (!recorded) {
        // No search at all: nothing to place a cursor on; the hint says why
        // (dayHintTellsHowSearchesEnded).
        QVERIFY(!p->dayTimeline()->cursorTime().isValid());
    } else {
        const QTime first = rows.contains(QStringLiteral("x/1")) ? QTime(10, 0) : QTime(13, 0);
        QCOMPARE(p->dayTimeline()->cursorTime(), QDateTime(kNow.date(), first));
    }
    QVERIFY(!p->playbackStarted());
    QVERIFY(!anyStream(p->archiveGrid()));
}

void tst_ArchivePage::dayHintTellsHowSearchesEnded_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QTime>("cursor"); // invalid: none placed

    // x/2 answers with nothing, x/3 fails, ax/1 and ay/1 have no archive to search.
    QTest::newRow("every search answered, nothing recorded")
        << QStringList{"x/2"} << "За выбранный день записей не найдено" << QTime();
    QTest::newRow("the one search failed")
        << QStringList{"x/3"} << "Поиск записей не удался ни на одном канале" << QTime();
    QTest::newRow("one of two failed")
        << QStringList{"x/2", "x/3"}
        << "За выбранный день записей не найдено; на 1 канале поиск не удался" << QTime();
    QTest::newRow("recorded beside a failure") << QStringList{"x/1", "x/3"} << "" << QTime(10, 0);
    // A channel without an archive is no failed search.
    QTest::newRow("a channel without archive")
        << QStringList{"ax/1"} << "Архив этого канала пока не поддерживается" << QTime();
    QTest::newRow("channels without archive")
        << QStringList{"ax/1", "ay/1"} << "Архив этих каналов пока не поддерживается" << QTime();
    QTest::newRow("nothing recorded beside one without archive")
        << QStringList{"x/2", "ax/1"}
        << "За выбранный день записей не найдено; на 1 канале архив не поддерживается" << QTime();
    QTest::newRow("failed beside one without archive")
        << QStringList{"x/3", "ax/1"}
        << "Поиск записей не удался ни на одном канале; на 1 канале архив не поддерживается"
        << QTime();
    QTest::newRow("one of three failed, one without archive")
        << QStringList{"x/2", "x/3", "ax/1"}
        << "За выбранный день записей не найдено; на 1 канале поиск не удался; "
           "на 1 канале архив не поддерживается"
        << QTime();
    QTest::newRow("two without archive beside nothing recorded")
        << QStringList{"ax/1", "x/2", "ay/1"}
        << "За выбранный день записей не найдено; на 2 каналах архив не поддерживается" << QTime();
    QTest::newRow("recorded beside one without archive")
        << QStringList{"ax/1", "x/1"} << "" << QTime(10, 0);
}

// Once every row has reported, the hint says no recording was found only
// when the searches answered; a failed search is not an empty day, and a
// channel without an archive is neither. The first placement of the
// channels says it, and so does a later day.
void tst_ArchivePage::dayHintTellsHowSearchesEnded()
{
    QFETCH(QStringList, cells);
    QFETCH(QString, hint);
    QFETCH(QTime, cursor);
    ArchivePage *p = makePage();
    place(cells);
    QTRY_VERIFY(p->hintText() != QStringLiteral("Поиск записей…"));
    QCOMPARE(p->hintText(), hint);
    QCOMPARE(p->dayTimeline()->cursorTime(),
             cursor.isValid() ? QDateTime(kNow.date(), cursor) : QDateTime());

    p->dayCalendar()->setSelectedDate(kPastDay);
    QCOMPARE(p->dayTimeline()->shownDay(), kPastDay);
    waitSearches();
    QTRY_VERIFY(p->hintText() != QStringLiteral("Поиск записей…"));
    QCOMPARE(p->hintText(), hint);
    QCOMPARE(p->dayTimeline()->cursorTime(),
             cursor.isValid() ? QDateTime(kPastDay, cursor) : QDateTime());
}

void tst_ArchivePage::accessChangeRebuildsRows()
{
    DeviceStore::User limited =
        Auth::makeUser(QStringLiteral("op"), QStringLiteral("operator"), QStringLiteral("pw-op-1"));
    limited.allArch = false;
    limited.arch = QStringList{QStringLiteral("x/4")};
    store->users = {Auth::makeUser(QStringLiteral("boss"), QStringLiteral("admin"),
                                   QStringLiteral("pw-boss-1")),
                    limited};
    store->securityEnabled = true;
    store->viewer = QStringLiteral("boss");
    ArchivePage *p = makePage();
    place({QStringLiteral("x/1"), QStringLiteral("x/4")});
    QCOMPARE(p->rowIds().size(), 2);

    // The next operator must not see the first one's rows.
    store->setViewer(limited.name);
    QCOMPARE(p->rowIds(), QVector<QString>{QStringLiteral("x/4")});
    QCOMPARE(p->dayTimeline()->rowCount(), 1);
}

void tst_ArchivePage::staleResultsAfterRebuild()
{
    // Channel 5's search is held until the grid has moved on; its answer must
    // neither reach the new row 0 nor end the new searches early.
    std::atomic<bool> release{false};
    std::atomic<bool> answered{false};
    RecordSearch::setDayQueryForTests([&release, &answered](const DeviceInfo &, int channel,
                                                            const QDate &date,
                                                            const std::atomic<bool> *) {
        if (channel != 5)
            return dayOf(channel, date);
        while (!release.load())
            QThread::yieldCurrentThread();
        RecordSearch::WorkerDay day;
        RecordSegment s;
        s.start = QDateTime(date, QTime(1, 0));
        s.end = QDateTime(date, QTime(2, 0));
        day.segments.append(s);
        answered = true;
        return day;
    });
    ArchivePage *p = makePage();
    p->archiveGrid()->placeCameras({QStringLiteral("x/5")}, 0);
    QTRY_COMPARE(p->rowIds(), QVector<QString>{QStringLiteral("x/5")});
    QCOMPARE(statusesOf(p->dayTimeline()), QStringList{QStringLiteral("поиск записей…")});

    p->archiveGrid()->assignCamera(0, QStringLiteral("x/2"));
    QTRY_COMPARE(p->rowIds(), QVector<QString>{QStringLiteral("x/2")});
    QTRY_COMPARE(statusesOf(p->dayTimeline()),
                 QStringList{QStringLiteral("нет записей за этот день")});
    release = true;
    QTRY_VERIFY(answered.load());
    // Whatever the old worker queued is delivered by now.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(statusesOf(p->dayTimeline()), QStringList{QStringLiteral("нет записей за этот день")});
    QVERIFY(!p->dayTimeline()->hasRecordAt(QDateTime(kNow.date(), QTime(1, 30))));
}

void tst_ArchivePage::sixteenChannelsSearchOnce()
{
    ArchivePage *p = makePage();
    p->setLayoutName(QStringLiteral("4x4"));
    QStringList ids;
    for (int c = 1; c <= 16; ++c)
        ids << QStringLiteral("x/%1").arg(c);
    p->archiveGrid()->placeCameras(ids.toVector(), 0);
    QTRY_COMPARE(p->rowIds().size(), 16);
    waitSearches();
    QMutexLocker lock(&queryMutex);
    QCOMPARE(queried.size(), 16);
    QCOMPARE(QSet<QString>(queried.begin(), queried.end()).size(), 16);
}

void tst_ArchivePage::sourceSwitchWithoutService()
{
    RecServerFixture fixture; // no service program: the service is not available
    QSettings().setValue(QStringLiteral("archive/source"), QStringLiteral("server"));
    Archive::setSource(Archive::Server);
    ArchivePage *p = makePage();
    QToolButton *server = buttonWithText<QToolButton>(p, QStringLiteral("Сервер записи"));
    QToolButton *devices = buttonWithText<QToolButton>(p, QStringLiteral("Устройства"));
    QVERIFY(server && devices);
    QVERIFY(server->isHidden());
    QVERIFY(devices->isHidden());
    QVERIFY(devices->isChecked());
    QCOMPARE(Archive::source(), Archive::Device);
    QCOMPARE(QSettings().value(QStringLiteral("archive/source")).toString(),
             QStringLiteral("server"));
    page.reset();
}

void tst_ArchivePage::sourceFollowsServiceManager_data()
{
    QTest::addColumn<QString>("loadState"); // what the stand-in systemctl says
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("shown");
    QTest::newRow("installed, stored server") << "loaded"
                                              << "server" << true;
    QTest::newRow("installed, stored device") << "loaded"
                                              << "device" << true;
    QTest::newRow("not installed") << "not-found"
                                   << "server" << false;
}

// No service program beside the viewer: only the service manager's answer,
// which comes after the page is made, tells whether the service is there.
// The page then offers its source, on the stored choice, and searches the
// placed channels there.
void tst_ArchivePage::sourceFollowsServiceManager()
{
    QFETCH(QString, loadState);
    QFETCH(QString, stored);
    QFETCH(bool, shown);

    RecServerFixture fixture;
    fixture.setServiceState(loadState, QStringLiteral("active"));
    QSettings().setValue(QStringLiteral("archive/source"), stored);
    ArchivePage *p = makePage();
    QToolButton *server = buttonWithText<QToolButton>(p, QStringLiteral("Сервер записи"));
    QToolButton *devices = buttonWithText<QToolButton>(p, QStringLiteral("Устройства"));
    QVERIFY(server && devices);
    QVERIFY(server->isHidden());
    QCOMPARE(Archive::source(), Archive::Device);
    place({QStringLiteral("x/1")});
    {
        QMutexLocker lock(&queryMutex);
        queried.clear();
    }

    QTRY_VERIFY_WITH_TIMEOUT(RecServer::serviceStateAnsweredForTests(), 30000);
    QCoreApplication::processEvents();
    QCOMPARE(RecServer::available(), shown);
    QCOMPARE(!server->isHidden(), shown);
    QCOMPARE(!devices->isHidden(), shown);
    const bool onServer = shown && stored == QLatin1String("server");
    QCOMPARE(server->isChecked(), onServer);
    QCOMPARE(devices->isChecked(), !onServer);
    QCOMPARE(Archive::source(), onServer ? Archive::Server : Archive::Device);
    QCOMPARE(QSettings().value(QStringLiteral("archive/source")).toString(), stored);
    if (onServer) {
        // The row is searched again, from the service, not the device.
        waitSearches();
        QMutexLocker lock(&queryMutex);
        QVERIFY(queried.isEmpty());
    }
    page.reset();
}

void tst_ArchivePage::sourceSwitch_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("state"); // "idle", "paused", "playing"

    QTest::newRow("before playback") << "device"
                                     << "idle";
    QTest::newRow("paused") << "device"
                            << "paused";
    QTest::newRow("playing") << ""
                             << "playing";
    QTest::newRow("stored Server is not server") << "Server"
                                                 << "idle";
}

void tst_ArchivePage::sourceSwitch()
{
    QFETCH(QString, stored);
    QFETCH(QString, state);

    RecServerFixture fixture;
    fixture.addProgram();
    QVERIFY(RecServer::available());
    if (!stored.isEmpty())
        QSettings().setValue(QStringLiteral("archive/source"), stored);
    ArchivePage *p = makePage();
    QToolButton *server = buttonWithText<QToolButton>(p, QStringLiteral("Сервер записи"));
    QVERIFY(!server->isHidden());
    QVERIFY(!server->isChecked());
    QCOMPARE(Archive::source(), Archive::Device);
    // The initial check wrote nothing.
    QCOMPARE(QSettings().value(QStringLiteral("archive/source")).toString(), stored);

    place({QStringLiteral("x/1")});
    const QDateTime at(kNow.date(), QTime(10, 20));
    if (state != QLatin1String("idle"))
        p->seek(at);
    if (state == QLatin1String("paused"))
        p->setPaused(true);
    const QDateTime before = p->current();

    {
        QMutexLocker lock(&queryMutex);
        queried.clear();
    }
    server->click();
    QCOMPARE(Archive::source(), Archive::Server);
    QCOMPARE(QSettings().value(QStringLiteral("archive/source")).toString(),
             QStringLiteral("server"));
    // The searches are redone from the service (not running here: the row
    // reports the service's error, and the device is not asked).
    QTRY_VERIFY(!statusesOf(p->dayTimeline()).contains(QStringLiteral("поиск записей…")));
    {
        QMutexLocker lock(&queryMutex);
        QVERIFY(queried.isEmpty());
    }
    QCOMPARE(p->playbackStarted(), state != QLatin1String("idle"));
    QCOMPARE(p->isPaused(), state != QLatin1String("playing"));
    if (state == QLatin1String("paused"))
        QCOMPARE(p->current(), before);
    if (state == QLatin1String("idle")) {
        QVERIFY(!anyStream(p->archiveGrid()));
        // The service's searches fail inside their start; the round still
        // ends after every row was started, and says so.
        QCOMPARE(p->hintText(), QStringLiteral("Поиск записей не удался ни на одном канале"));
    }
    page.reset();
}

void tst_ArchivePage::openCamera_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("wantLayout");
    QTest::addColumn<QStringList>("wantCells");

    QTest::newRow("empty grid becomes 1x1") << "2x2" << QStringList{} << -1 << "x/4"
                                            << "1x1" << QStringList{"x/4"};
    QTest::newRow("first free cell") << "2x2" << QStringList{"x/1"} << -1 << "x/4"
                                     << "2x2" << QStringList{"x/1", "x/4", "", ""};
    QTest::newRow("full grid, selected cell")
        << "2x2" << QStringList{"x/1", "x/2", "x/3", "x/5"} << 2 << "x/4"
        << "2x2" << QStringList{"x/1", "x/2", "x/4", "x/5"};
    QTest::newRow("full grid, no selection")
        << "2x2" << QStringList{"x/1", "x/2", "x/3", "x/5"} << -1 << "x/4"
        << "2x2" << QStringList{"x/4", "x/2", "x/3", "x/5"};
    QTest::newRow("already shown") << "2x2" << QStringList{"x/1", "x/4"} << 0 << "x/4"
                                   << "2x2" << QStringList{"x/1", "x/4", "", ""};
}

void tst_ArchivePage::openCamera()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, cells);
    QFETCH(int, selected);
    QFETCH(QString, id);
    QFETCH(QString, wantLayout);
    QFETCH(QStringList, wantCells);

    ArchivePage *p = makePage();
    p->setLayoutName(layout);
    // The calendar on another day: openCamera goes back to today.
    p->dayCalendar()->setSelectedDate(kPastDay);
    QCOMPARE(p->dayTimeline()->shownDay(), kPastDay);
    if (!cells.isEmpty())
        p->archiveGrid()->placeCameras(cells.toVector(), 0);
    p->archiveGrid()->setSelected(selected);

    p->openCamera(id);
    QCOMPARE(p->archiveGrid()->layout(), wantLayout);
    QCOMPARE(p->archiveGrid()->cells(), wantCells.toVector());
    QCOMPARE(p->dayCalendar()->selectedDate(), kNow.date());
    QCOMPARE(p->dayTimeline()->shownDay(), kNow.date());
    for (QAbstractButton *button : p->findChildren<QToolButton *>(QStringLiteral("LayoutBtn")))
        QCOMPARE(button->isChecked(), button->property("layout").toString() == wantLayout);
    QTRY_VERIFY(p->rowIds().contains(id));
}

void tst_ArchivePage::exportPeriods()
{
    struct Ask {
        QVector<QString> channels;
        QVector<QString> ticked;
        QDateTime from;
        QDateTime to;
    };
    QVector<Ask> asks;
    ArchivePage *p = makePage();
    QToolButton *exportButton = buttonWithTip(p, QStringLiteral("Экспорт фрагмента в MP4…"));
    p->setExportRunner([&asks](const QVector<QString> &channels, const QVector<QString> &ticked,
                               const QDateTime &from, const QDateTime &to) {
        asks.append({channels, ticked, from, to});
    });
    QVERIFY(exportButton->isEnabled());
    QVERIFY(p->archiveGrid()->exportEnabled);

    // No rows: only the hint.
    exportButton->click();
    QVERIFY(asks.isEmpty());
    QCOMPARE(p->hintText(), QStringLiteral("Сначала добавьте каналы в окна архива"));

    place({QStringLiteral("x/1"), QStringLiteral("x/4")});
    const QVector<QString> both{QStringLiteral("x/1"), QStringLiteral("x/4")};

    // Without a selection: five minutes from the position.
    p->seek(QDateTime(kNow.date(), QTime(10, 0)));
    p->setPaused(true);
    exportButton->click();
    QCOMPARE(asks.size(), 1);
    QCOMPARE(asks.last().channels, both);
    QVERIFY(asks.last().ticked.isEmpty());
    QCOMPARE(asks.last().from, QDateTime(kNow.date(), QTime(10, 0)));
    QCOMPARE(asks.last().to, QDateTime(kNow.date(), QTime(10, 5)));

    // A tile's request ticks only its channel.
    emit p->archiveGrid()->exportRequested(QStringLiteral("x/4"));
    QCOMPARE(asks.size(), 2);
    QCOMPARE(asks.last().ticked, QVector<QString>{QStringLiteral("x/4")});
    QCOMPARE(asks.last().from, QDateTime(kNow.date(), QTime(10, 0)));

    // A finished selection asks at once and switches the scissors off; the
    // button and tiles then offer it again.
    QToolButton *cut = buttonWithTip(
        p, QStringLiteral("Ножницы: отметьте на шкале начало и конец фрагмента для экспорта"));
    cut->click();
    QVERIFY(p->dayTimeline()->isSelectMode());
    Timeline *timeline = p->dayTimeline();
    timeline->resize(1200, timeline->height()); // the page is not shown: no layout ran
    const QRect track = timeline->trackRect();
    const int x1 = int(std::lround(timeline->xOf(3600.4 * 10)));
    const int x2 = int(std::lround(timeline->xOf(3600.0 * 12)));
    QVERIFY(x1 > track.left() && x2 < track.right());
    QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(x1, 30));
    QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(x2, 30));
    QCOMPARE(asks.size(), 3);
    QVERIFY(!cut->isChecked());
    QVERIFY(!timeline->isSelectMode());
    const QDateTime from = asks.last().from;
    const QDateTime to = asks.last().to;
    QCOMPARE(from, timeline->selectionFrom());
    QCOMPARE(to, timeline->selectionTo());
    QVERIFY(from < to);
    exportButton->click();
    QCOMPARE(asks.last().from, from);
    QCOMPARE(asks.last().to, to);
    emit p->archiveGrid()->exportRequested(QStringLiteral("x/1"));
    QCOMPARE(asks.last().from, from);
    QCOMPARE(asks.last().ticked, QVector<QString>{QStringLiteral("x/1")});

    // The jobs window reports through the page.
    QSignalSpy changed(p, &ArchivePage::exportsChanged);
    QCOMPARE(p->exportsActive(), 0);
    QWidget window;
    p->setExportWindow(&window);
    p->reportExports(2, 3);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 2);
    QCOMPARE(changed.at(0).at(1).toInt(), 3);
    QCOMPARE(p->exportsActive(), 2);
    p->showExports();
    QVERIFY(window.isVisible());
}

// The page's own export: its dialog over the rows; a cancelled one changes
// nothing, an accepted one queues its jobs in the export window, made once,
// which reports through the page.
void tst_ArchivePage::exportDialogQueuesIntoWindow()
{
    ArchivePage *p = makePage();
    place({QStringLiteral("x/1")});
    p->seek(QDateTime(kNow.date(), QTime(10, 0)));
    p->setPaused(true);
    QToolButton *exportButton = buttonWithTip(p, QStringLiteral("Экспорт фрагмента в MP4…"));
    QSignalSpy changed(p, &ArchivePage::exportsChanged);

    bool offered = false;
    answerNextDialog<ExportDialog>([&offered](ExportDialog *dialog) {
        offered = true;
        dialog->reject();
    });
    exportButton->click();
    QVERIFY(offered);
    QVERIFY(!p->findChild<ExportWindow *>());
    QCOMPARE(changed.size(), 0);

    const QString folder = dir->filePath(QStringLiteral("export"));
    answerNextDialog<ExportDialog>([&folder](ExportDialog *dialog) {
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (edit->text().endsWith(QStringLiteral("Экспорт")))
                edit->setText(folder);
        }
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Экспортировать"))
                button->click();
        }
    });
    exportButton->click();
    auto *window = p->findChild<ExportWindow *>();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->count(), 1);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.last().at(1).toInt(), 1);
    // The device is not there: the job fails and leaves nothing running.
    QTRY_COMPARE_WITH_TIMEOUT(p->exportsActive(), 0, 30000);
    QCOMPARE(changed.last().at(0).toInt(), 0);
    window->close();
}

// The export of a channel whose device has no archive: "Экспортировать"
// says which channel cannot be exported and why, and the dialog stays open
// rather than closing with nothing queued.
void tst_ArchivePage::exportWithoutArchiveStaysOpen()
{
    ArchivePage *p = makePage();
    place({QStringLiteral("ax/1")});
    QToolButton *exportButton = buttonWithTip(p, QStringLiteral("Экспорт фрагмента в MP4…"));
    const QString folder = dir->filePath(QStringLiteral("export"));
    QString told;
    bool stayedOpen = false;
    answerNextDialog<ExportDialog>([&](ExportDialog *dialog) {
        for (QLineEdit *edit : dialog->findChildren<QLineEdit *>()) {
            if (edit->text().endsWith(QStringLiteral("Экспорт")))
                edit->setText(folder);
        }
        answerNextDialog<QMessageBox>([&told](QMessageBox *box) {
            told = box->text();
            box->accept();
        });
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Экспортировать"))
                button->click();
        }
        stayedOpen = dialog->isVisible();
        dialog->reject();
    });
    exportButton->click();
    QCOMPARE(told, QStringLiteral("Ни один из каналов нельзя выгрузить:\nВорота — архив для "
                                  "этого устройства пока не поддерживается"));
    QVERIFY(stayedOpen);
    QVERIFY(!p->findChild<ExportWindow *>());
}

void tst_ArchivePage::playback_data()
{
    // A script of page operations, one a word: "place" (x/1 in the grid,
    // searched), "cursor HH:mm" (timeline cursor), "play", "pause", "back",
    // "forward", "next", "seek HH:mm", "clear" (grid emptied).
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("wantPos"); // "dd HH:mm:ss", day of March 2026
    QTest::addColumn<bool>("wantPaused");
    QTest::addColumn<bool>("wantStreams");

    QTest::newRow("play from the cursor")
        << QStringList{"place", "cursor 10:30", "play"} << "10 10:30:00" << false << true;
    QTest::newRow("play from the first recording")
        << QStringList{"place", "cursor clear", "play"} << "10 10:00:00" << false << true;
    QTest::newRow("play with nothing recorded") << QStringList{"play"} << "" << true << false;
    QTest::newRow("paused steps open no stream")
        << QStringList{"place", "seek 10:30", "pause", "back", "back", "forward"} << "10 10:29:30"
        << true << false;
    QTest::newRow("play after paused steps")
        << QStringList{"place", "seek 10:30", "pause", "back", "play"} << "10 10:29:30" << false
        << true;
    QTest::newRow("back before playback goes to the day before")
        << QStringList{"place", "back"} << "09 23:59:30" << false << true;
    QTest::newRow("next record inside a recording")
        << QStringList{"place", "seek 10:30", "pause", "next"} << "10 10:31:00" << false << true;
    QTest::newRow("next record in a gap")
        << QStringList{"place", "seek 12:00", "pause", "next"} << "10 14:00:00" << false << true;
    QTest::newRow("next record after the last")
        << QStringList{"place", "seek 15:00", "pause", "next"} << "10 15:00:00" << true << false;
}

void tst_ArchivePage::playback()
{
    QFETCH(QStringList, script);
    QFETCH(QString, wantPos);
    QFETCH(bool, wantPaused);
    QFETCH(bool, wantStreams);

    ArchivePage *p = makePage();
    QToolButton *play = buttonWithTip(p, QStringLiteral("Воспроизведение / пауза (пробел)"));
    QToolButton *back = buttonWithTip(p, QStringLiteral("Назад на 30 с"));
    QToolButton *forward = buttonWithTip(p, QStringLiteral("Вперёд на 30 с"));
    QToolButton *next = buttonWithTip(p, QStringLiteral("К следующей записи"));
    for (const QString &line : script) {
        const QStringList words = line.split(QLatin1Char(' '));
        const QString op = words.first();
        const QTime time = QTime::fromString(words.value(1), QStringLiteral("HH:mm"));
        if (op == QLatin1String("place"))
            place({QStringLiteral("x/1")});
        else if (op == QLatin1String("cursor"))
            p->dayTimeline()->setCursorTime(time.isValid() ? QDateTime(kNow.date(), time)
                                                           : QDateTime());
        else if (op == QLatin1String("play") || op == QLatin1String("pause"))
            play->click();
        else if (op == QLatin1String("back"))
            back->click();
        else if (op == QLatin1String("forward"))
            forward->click();
        else if (op == QLatin1String("next"))
            next->click();
        else if (op == QLatin1String("seek"))
            p->seek(QDateTime(kNow.date(), time));
    }
    if (wantPos.isEmpty()) {
        QVERIFY(!p->playbackStarted());
    } else {
        QVERIFY(p->playbackStarted());
        const QDateTime want = QDateTime::fromString(QStringLiteral("2026-03-") + wantPos,
                                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // A playing tile may already report a position: compare while paused.
        if (!p->isPaused()) {
            QCOMPARE(p->dayTimeline()->cursorTime(), want);
        } else {
            QCOMPARE(p->current(), want);
        }
        QCOMPARE(p->dayTimeline()->shownDay(), want.date());
        QCOMPARE(p->dayCalendar()->selectedDate(), want.date());
        QCOMPARE(p->clockText(), p->current().toString(QStringLiteral("dd.MM.yyyy  HH:mm:ss")));
    }
    QCOMPARE(p->isPaused(), wantPaused);
    QCOMPARE(anyStream(p->archiveGrid()), wantStreams);
}

void tst_ArchivePage::todayStartsTenMinutesBack_data()
{
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("active");
    QTest::addColumn<QTime>("want");

    QTest::newRow("inside a recording, shown") << QTime(10, 30) << true << QTime(10, 20);
    QTest::newRow("inside a recording, hidden") << QTime(10, 30) << false << QTime(10, 20);
    QTest::newRow("ten minutes back not recorded") << QTime(12, 0) << true << QTime(10, 0);
}

static QDateTime g_now;

void tst_ArchivePage::todayStartsTenMinutesBack()
{
    QFETCH(QTime, now);
    QFETCH(bool, active);
    QFETCH(QTime, want);

    g_now = QDateTime(kNow.date(), now);
    ArchivePage::setClockForTests([] { return g_now; });
    ArchivePage *p = makePage();
    p->setActive(active);
    place({QStringLiteral("x/1")});
    const QDateTime moment(kNow.date(), want);
    QTRY_COMPARE(p->dayTimeline()->cursorTime(), moment);
    // It plays only while the page is shown.
    QCOMPARE(p->playbackStarted(), active);
    QCOMPARE(anyStream(p->archiveGrid()), active);
}

void tst_ArchivePage::hidingPauses()
{
    ArchivePage *p = makePage();
    p->setActive(true);
    place({QStringLiteral("x/1")});
    QVERIFY(p->playbackStarted());
    QVERIFY(!p->isPaused());
    p->setActive(false);
    QVERIFY(p->isPaused());
    QVERIFY(!anyStream(p->archiveGrid()));
    p->setActive(true);
    QVERIFY(p->isPaused());
    QVERIFY(!anyStream(p->archiveGrid()));

    // A day picked in the calendar stops playback and clears the cursor
    // until its searches chose a new one.
    p->setPaused(false);
    QVERIFY(!p->isPaused());
    p->dayCalendar()->setSelectedDate(kPastDay);
    QVERIFY(!p->playbackStarted());
    QVERIFY(!anyStream(p->archiveGrid()));
    QTRY_COMPARE(p->dayTimeline()->cursorTime(), QDateTime(kPastDay, QTime(10, 0)));
    QVERIFY(p->playbackStarted()); // the page is shown: it plays from there
}

QTEST_MAIN(tst_ArchivePage)
#include "tst_ArchivePage.moc"
