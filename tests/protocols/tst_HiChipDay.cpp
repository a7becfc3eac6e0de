// A day of a HiChip memory card: folder listings in several shapes, hostile
// links, the body cap, and the error answers of the camera.
#include "common/OffThread.h"
#include "fakes/FakeHiChipCamera.h"
#include "protocols/HiChip.h"

#include <QtTest>

namespace {

constexpr int kCallMs = 30000;
const QDate kDay(2024, 3, 15);
const QString kDayFolder = QStringLiteral("/sd/20240315/");
const QString kRecord0 = QStringLiteral("/sd/20240315/record000/");
const QString kRecord1 = QStringLiteral("/sd/20240315/record001/");
const QString kUnchanged = QStringLiteral("unchanged");

// "start end alarm path" per file, local times as "dd hh:mm:ss".
QStringList describe(const QVector<HiChip::File> &files)
{
    QStringList lines;
    for (const HiChip::File &file : files)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(file.start.toString(QStringLiteral("dd hh:mm:ss")),
                          file.end.toString(QStringLiteral("dd hh:mm:ss")),
                          file.alarm ? QStringLiteral("A") : QStringLiteral("-"), file.path);
    return lines;
}

// Two record folders whose files interleave in time.
void fillCard(FakeHiChipCamera &camera)
{
    camera.addFile(kRecord0, QStringLiteral("P240315_101500_102000.264"));
    camera.addFile(kRecord0, QStringLiteral("P240315_080000_081000.265"));
    camera.addFile(kRecord1, QStringLiteral("A240315_235800_000300.264"));
    camera.addFile(kRecord1, QStringLiteral("P240315_090000_091000.264"));
}

const QStringList kCardFiles{
    QStringLiteral("15 08:00:00 15 08:10:00 - /sd/20240315/record000/P240315_080000_081000.265"),
    QStringLiteral("15 09:00:00 15 09:10:00 - /sd/20240315/record001/P240315_090000_091000.264"),
    QStringLiteral("15 10:15:00 15 10:20:00 - /sd/20240315/record000/P240315_101500_102000.264"),
    QStringLiteral("15 23:58:00 16 00:03:00 A /sd/20240315/record001/A240315_235800_000300.264")};

QVector<HiChip::File> day(const DeviceInfo &device, QString *error,
                          const std::atomic<bool> *cancel = nullptr)
{
    QVector<HiChip::File> files;
    const bool inTime =
        runOffThread([&] { files = HiChip::recordedDay(device, kDay, error, cancel); }, kCallMs);
    if (!inTime)
        qWarning("recordedDay did not return in time");
    return files;
}

} // namespace

class TestHiChipDay : public QObject {
    Q_OBJECT
private slots:
    void shapes_data();
    void shapes();
    void names_data();
    void names();
    void hostileLinks();
    void bodyCap_data();
    void bodyCap();
    void errors_data();
    void errors();
    void slowOrBrokenListing_data();
    void slowOrBrokenListing();
    void passwordReachesCamera_data();
    void passwordReachesCamera();
    void unlistableRecordFolder();
    void cancelEmptiesDay();
};

void TestHiChipDay::shapes_data()
{
    QTest::addColumn<int>("shape");
    QTest::newRow("absolute links, sort links, parent") << int(FakeHiChipCamera::Shape::Absolute);
    QTest::newRow("relative links") << int(FakeHiChipCamera::Shape::Relative);
    QTest::newRow("absolute and relative duplicates") << int(FakeHiChipCamera::Shape::Both);
}

// Every shape gives the same day: both record folders, sorted by start, each
// file once; the listing asks only for the day and its record folders.
void TestHiChipDay::shapes()
{
    QFETCH(int, shape);
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    camera.setShape(FakeHiChipCamera::Shape(shape));
    fillCard(camera);
    QString error = kUnchanged;
    QCOMPARE(describe(day(camera.device(), &error)), kCardFiles);
    QCOMPARE(error, kUnchanged);
    QStringList asked;
    for (const FakeHttpServer::Request &request : camera.http().requests())
        asked << request.path;
    QCOMPARE(asked, (QStringList{kDayFolder, kRecord0, kRecord1}));
    QCOMPARE(camera.http().requests().first().header("user-agent"), QByteArray("ORV.CAM Viewer"));
}

void TestHiChipDay::names_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty: skipped
    const QString record = kRecord0;
    QTest::newRow("ordinary") << record << "P240315_101500_102000.264"
                              << "15 10:15:00 15 10:20:00 - /sd/20240315/record000/"
                                 "P240315_101500_102000.264";
    QTest::newRow("alarm over midnight")
        << record << "A240315_235800_000300.264"
        << "15 23:58:00 16 00:03:00 A /sd/20240315/record000/A240315_235800_000300.264";
    QTest::newRow("date from the name, not the folder")
        << record << "P240314_235000_235500.264"
        << "14 23:50:00 14 23:55:00 - /sd/20240315/record000/P240314_235000_235500.264";
    QTest::newRow("small kind letter") << record << "p240315_101500_102000.264"
                                       << "";
    QTest::newRow("other extension") << record << "P240315_101500_102000.mp4"
                                     << "";
    QTest::newRow("upper-case extension") << record << "P240315_101500_102000.H264"
                                          << "";
    QTest::newRow("invalid month") << record << "P241315_101500_102000.264"
                                   << "";
    QTest::newRow("invalid time") << record << "P240315_256000_102000.264"
                                  << "";
    QTest::newRow("trailing text") << record << "P240315_101500_102000.264.bak"
                                   << "";
    QTest::newRow("folder record0/ searched")
        << "/sd/20240315/record0/"
        << "P240315_101500_102000.265"
        << "15 10:15:00 15 10:20:00 - /sd/20240315/record0/P240315_101500_102000.265";
    QTest::newRow("folder without slash not searched") << "/sd/20240315/recordings"
                                                       << "P240315_101500_102000.264"
                                                       << "";
    QTest::newRow("folder not named record") << "/sd/20240315/Record000/"
                                             << "P240315_101500_102000.264"
                                             << "";
}

void TestHiChipDay::names()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    if (folder.endsWith(QLatin1Char('/')))
        camera.addFile(folder, name);
    else // an entry without the folder slash, though it would list a file
        camera.setPage(folder, "<a href=\"" + name.toUtf8() + "\">f</a>");
    QString error;
    const QStringList files = describe(day(camera.device(), &error));
    QCOMPARE(files, expected.isEmpty() ? QStringList() : QStringList{expected});
    QCOMPARE(error, QString());
    const bool searched = folder.startsWith(kDayFolder + QStringLiteral("record")) &&
                          folder.endsWith(QLatin1Char('/'));
    QCOMPARE(camera.http().requests(folder).size(), searched ? 1 : 0);
}

// Links that would lead out of the folder are not entries, even when the
// folder prefix is cut off first or the dots are percent-encoded.
void TestHiChipDay::hostileLinks()
{
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    camera.addFile(kRecord0, QStringLiteral("P240315_101500_102000.264"));
    camera.addFile(QStringLiteral("/sd/x/"), QStringLiteral("P240315_111500_112000.264"));
    camera.addFile(QStringLiteral("/sd/20240315/x/"), QStringLiteral("P240315_121500_122000.264"));
    camera.addLinks(kDayFolder, {QStringLiteral("/sd/20240315/record0/../../x/"),
                                 QStringLiteral("record0/../../x/"),
                                 QStringLiteral("/sd/20240315/record%2F..%2F..%2Fx/"),
                                 QStringLiteral("record%2f..%2f..%2fx/"), QStringLiteral("%2e%2e/"),
                                 QStringLiteral("./"), QStringLiteral("/sd/20240315/./"),
                                 QStringLiteral("record1//"), QStringLiteral("record1/x/"),
                                 QStringLiteral("record\\..\\x/")});
    camera.addLinks(kRecord0,
                    {QStringLiteral("../x/P240315_121500_122000.264"),
                     QStringLiteral("%2e%2e%2fx%2fP240315_121500_122000.264"),
                     QStringLiteral("/sd/20240315/record000/../x/P240315_121500_122000.264")});
    QString error;
    QCOMPARE(describe(day(camera.device(), &error)),
             QStringList{QStringLiteral("15 10:15:00 15 10:20:00 - "
                                        "/sd/20240315/record000/P240315_101500_102000.264")});
    QCOMPARE(error, QString());
    for (const FakeHttpServer::Request &request : camera.http().requests())
        QVERIFY2(request.path == kDayFolder || request.path == kRecord0, qPrintable(request.path));
}

void TestHiChipDay::bodyCap_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("pageBytes");
    QTest::addColumn<QString>("expected"); // empty: the whole day
    constexpr int kCapBytes = 4 * 1024 * 1024 - 1;
    const QString tooLarge = QStringLiteral("CamHi: ответ камеры больше 4 МиБ");
    QTest::newRow("day folder at the cap") << kDayFolder << kCapBytes << QString();
    QTest::newRow("day folder past the cap") << kDayFolder << kCapBytes + 1 << tooLarge;
    QTest::newRow("day folder far past the cap") << kDayFolder << 5 * 1024 * 1024 << tooLarge;
    QTest::newRow("record folder past the cap") << kRecord1 << kCapBytes + 1 << tooLarge;
}

// A listing past 4 MiB is no listing: read as far as the cap it would show
// part of the day as the whole day. Up to the cap it is read whole.
void TestHiChipDay::bodyCap()
{
    QFETCH(QString, folder);
    QFETCH(int, pageBytes);
    QFETCH(QString, expected);
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    fillCard(camera);
    const QByteArray head = folder == kDayFolder
                                ? QByteArray("<a href=\"record000/\">r</a>")
                                : QByteArray("<a href=\"P240315_090000_091000.264\">f</a>");
    const QByteArray tail = folder == kDayFolder
                                ? QByteArray("<a href=\"record001/\">r</a>")
                                : QByteArray("<a href=\"A240315_235800_000300.264\">f</a>");
    camera.setPage(folder, head + QByteArray(pageBytes - head.size() - tail.size(), ' ') + tail);
    QString error = kUnchanged;
    const QVector<HiChip::File> files = day(camera.device(), &error);
    if (expected.isEmpty()) {
        QCOMPARE(describe(files), kCardFiles);
        QCOMPARE(error, kUnchanged);
    } else {
        QVERIFY(files.isEmpty());
        QCOMPARE(error, expected);
    }
}

void TestHiChipDay::errors_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::newRow("404: an empty day") << 404 << kUnchanged;
    QTest::newRow("401") << 401 << "CamHi: неверный логин или пароль (карта памяти)";
    QTest::newRow("403") << 403 << "CamHi: неверный логин или пароль (карта памяти)";
    QTest::newRow("500") << 500 << "CamHi: ошибка на сервере (HTTP 5xx)";
    QTest::newRow("no answer") << int(FakeHttpServer::kHang) << "CamHi: нет ответа от камеры";
}

void TestHiChipDay::errors()
{
    QFETCH(int, status);
    QFETCH(QString, expected);
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    fillCard(camera);
    camera.http().script(kDayFolder, {status});
    QString error = kUnchanged;
    QVERIFY(day(camera.device(), &error).isEmpty());
    QCOMPARE(error, expected);
}

void TestHiChipDay::slowOrBrokenListing_data()
{
    QTest::addColumn<int>("trickleMs");
    QTest::addColumn<int>("cutAfter");
    // A byte every 100 ms of a long page would take hours: the listing's
    // 8 s deadline ends it like silence.
    QTest::newRow("a trickle") << 100 << -1;
    // A page that breaks off is no listing, not a shorter one.
    QTest::newRow("broken off mid-page") << 0 << 30;
}

void TestHiChipDay::slowOrBrokenListing()
{
    QFETCH(int, trickleMs);
    QFETCH(int, cutAfter);
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    fillCard(camera);
    FakeHttpServer::Fault fault;
    fault.trickleMs = trickleMs;
    fault.cutAfter = cutAfter;
    fault.padTo = 100000;
    camera.http().setFault(kDayFolder, fault);
    QString error = kUnchanged;
    QVector<HiChip::File> files;
    QVERIFY(runOffThread(
        [&] { files = HiChip::recordedDay(camera.device(), kDay, &error, nullptr); }, kCallMs));
    QVERIFY(files.isEmpty());
    QVERIFY2(error.startsWith(QStringLiteral("CamHi: ")) && error != kUnchanged, qPrintable(error));
    if (trickleMs > 0)
        QCOMPARE(error, QStringLiteral("CamHi: нет ответа от камеры"));
}

void TestHiChipDay::passwordReachesCamera_data()
{
    QTest::addColumn<int>("auth");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    const QString hard = QStringLiteral("a@b:c/d%25%пароль");
    QTest::newRow("basic") << int(FakeHttpServer::Auth::Basic) << "admin" << hard;
    QTest::newRow("digest") << int(FakeHttpServer::Auth::Digest) << "admin" << hard;
    QTest::newRow("digest, user too") << int(FakeHttpServer::Auth::Digest) << "опер@тор" << hard;
    QTest::newRow("basic, user too") << int(FakeHttpServer::Auth::Basic) << "опер@тор" << hard;
}

// The credentials travel inside the address to FFmpeg's HTTP client, which
// must answer Basic and Digest challenges with them unchanged.
void TestHiChipDay::passwordReachesCamera()
{
    QFETCH(int, auth);
    QFETCH(QString, user);
    QFETCH(QString, password);
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    fillCard(camera);
    camera.http().setAuth(FakeHttpServer::Auth(auth), user, password);
    QString error;
    QCOMPARE(describe(day(camera.device(user, password), &error)), kCardFiles);
    QCOMPARE(error, QString());

    error.clear();
    QVERIFY(day(camera.device(user, password + QLatin1Char('x')), &error).isEmpty());
    QCOMPARE(error, QStringLiteral("CamHi: неверный логин или пароль (карта памяти)"));
}

void TestHiChipDay::unlistableRecordFolder()
{
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    fillCard(camera);
    camera.http().script(kRecord0, {500});
    QString error = kUnchanged;
    QCOMPARE(describe(day(camera.device(), &error)), (QStringList{kCardFiles[1], kCardFiles[3]}));
    QCOMPARE(error, kUnchanged);
}

// A cancel during a record folder empties the day; before the day folder it
// is reported as no answer.
void TestHiChipDay::cancelEmptiesDay()
{
    FakeHiChipCamera camera;
    QVERIFY(camera.listen());
    fillCard(camera);
    std::atomic<bool> cancel{false};
    connect(&camera.http(), &FakeHttpServer::received, this,
            [&](const FakeHttpServer::Request &request) {
                if (request.path == kRecord1)
                    cancel = true;
            });
    QString error = kUnchanged;
    QVERIFY(day(camera.device(), &error, &cancel).isEmpty());
    QCOMPARE(error, kUnchanged);

    error.clear();
    QVERIFY(day(camera.device(), &error, &cancel).isEmpty());
    QCOMPARE(error, QStringLiteral("CamHi: нет ответа от камеры"));
}

QTEST_GUILESS_MAIN(TestHiChipDay)
#include "tst_HiChipDay.moc"
