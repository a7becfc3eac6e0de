#include "archive/Archive.h"
#include "archive/ExportDialog.h"
#include "archive/ExportJob.h"
#include "archive/ExportPrompts.h"
#include "archive/ExportWindow.h"
#include "common/FileBytes.h"
#include "common/OtherUser.h"
#include "common/RecServerFixture.h"
#include "common/ScreenShot.h"
#include "core/Theme.h"
#include "fakes/FakeHttpServer.h"
#include "fakes/MediaFixture.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

namespace {

constexpr int kExportTimeoutMs = 120000;

class NoPrompts : public ExportPrompts {
public:
    QString existingDirectory(QWidget *, const QString &, const QString &) override { return {}; }
    void warning(QWidget *, const QString &, const QString &text) override
    {
        warnings.append(text);
    }
    QStringList warnings;
};

// Catches what the window asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

QTableWidget *table(ExportWindow &window)
{
    return window.findChild<QTableWidget *>();
}

QString stateText(ExportWindow &window, int row)
{
    return window.findChild<QTableWidget *>()->item(row, 2)->text();
}

QString summaryText(ExportWindow &window)
{
    return window.findChild<QLabel *>(QStringLiteral("Hint"))->text();
}

QToolButton *rowButton(ExportWindow &window, int row, const QString &tip)
{
    QWidget *cell = window.findChild<QTableWidget *>()->cellWidget(row, 3);
    if (!cell) // a row with no action has no buttons at all
        return nullptr;
    for (QToolButton *button : cell->findChildren<QToolButton *>()) {
        if (button->toolTip() == tip)
            return button;
    }
    return nullptr;
}

// How many pixels of the picture are of that colour, give or take a little.
int colourPixels(const QImage &picture, const QColor &colour)
{
    constexpr int kTolerance = 24;
    int count = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            count += qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green()) +
                         qAbs(pixel.blue() - colour.blue()) <=
                     kTolerance;
        }
    }
    return count;
}

// Whether the cell's text, wrapped at its width, fits in its cell.
bool showsWhole(const QTableWidget &table, int row, int column)
{
    constexpr int kTextMargins = 8; // the item's padding on both sides
    const QRect cell = table.visualRect(table.model()->index(row, column));
    const QRect text = table.fontMetrics().boundingRect(
        QRect(0, 0, cell.width() - kTextMargins, 10000), Qt::TextWordWrap,
        table.item(row, column)->text());
    return text.width() <= cell.width() - kTextMargins && text.height() <= cell.height();
}

// Serves a Matroska clip of this many seconds, written to file, at route;
// false with why when the clip could not be made.
bool serveClip(FakeHttpServer &http, const QString &file, const QString &route, int seconds,
               QString *why)
{
    if (!MediaFixture::writeVideo(file, QStringLiteral("matroska"), seconds, why))
        return false;
    QFile clip(file);
    if (!clip.open(QIODevice::ReadOnly)) {
        *why = clip.errorString();
        return false;
    }
    const QByteArray bytes = clip.readAll();
    http.route("GET", route, [bytes](const FakeHttpServer::Request &) {
        return FakeHttpServer::text(200, bytes, "video/x-matroska");
    });
    return true;
}

// An 8 s clip with sound of 25 frames a second, made once at path; empty
// with why when it could not be made.
constexpr int kPeriodSeconds = 8;
constexpr int kPeriodFrames = kPeriodSeconds * 25;

QByteArray periodClip(const QString &path, QString *why)
{
    if (!QFile::exists(path)) {
        MediaFixture::Clip clip;
        clip.seconds = kPeriodSeconds;
        clip.audioRate = 48000;
        if (!MediaFixture::writeClip(path, QStringLiteral("matroska"), clip, why))
            return QByteArray();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return QByteArray();
    }
    return file.readAll();
}

// Serves bytes at route, half of them over two seconds, so that progress
// shows, the rest once *gate is set: the jobs sit in their loops, their
// files open, until then.
void serveHeldBack(FakeHttpServer &http, const QString &route, const QByteArray &bytes,
                   const std::shared_ptr<bool> &gate)
{
    http.streamed(route, [bytes, gate](const FakeHttpServer::Request &) {
        FakeHttpServer::Streamed answer;
        answer.contentType = "video/x-matroska";
        answer.length = bytes.size();
        auto sent = std::make_shared<int>(0);
        answer.chunks = [bytes, gate, sent](qint64 elapsedUs, bool *end) {
            constexpr qint64 kHalfUs = 2000000;
            const int half = bytes.size() / 2;
            const int due =
                *gate ? bytes.size() : int(qMin<qint64>(half, half * elapsedUs / kHalfUs));
            const QByteArray next = bytes.mid(*sent, due - *sent);
            *sent = due;
            *end = due == bytes.size();
            return next;
        };
        return answer;
    });
}

// The video packets of a file.
int videoFrames(const QString &path)
{
    const QJsonObject probe = MediaFixture::probe(path, true);
    int frames = 0;
    for (const QJsonValue &packet : probe.value(QStringLiteral("packets")).toArray())
        frames += packet.toObject().value(QStringLiteral("codec_type")).toString() ==
                  QLatin1String("video");
    return frames;
}

// A folder of another user's in a folder shared by all: open to all, and
// theirs where the test can give it away (as root).
bool makeTheirs(const QString &folder)
{
    return QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0777) == 0 &&
           (!canGiveToOtherUser() || giveToOtherUser(folder));
}

void clickRemoveFinished(ExportWindow &window)
{
    for (QPushButton *button : window.findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Убрать завершённые"))
            button->click();
    }
}

// The process's descriptors of folder (the folder itself) and of the files
// in it.
struct HeldIn {
    int folder = 0;
    int files = 0;
    int all = 0; // every descriptor of the process
};

HeldIn heldIn(const QString &folder)
{
    HeldIn held;
    const QString real = QFileInfo(folder).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : descriptors.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(fd));
        ++held.all;
        held.folder += target == real;
        held.files += target.startsWith(real + QLatin1Char('/'));
    }
    return held;
}

} // namespace

class TestExportWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void queueRunsTwoAtATime();
    void failedRowAndOpens();
    void shortExportSaysWhatItHolds();
    void newUserExportsTwoChannels();
    void twoExportsOfOnePeriod_data();
    void twoExportsOfOnePeriod();
    void queuedExportsShareTheirFolder();
    void exportFolderSwappedForALink();
    void doneRowFindsItsFileAtTheClick_data();
    void doneRowFindsItsFileAtTheClick();

private:
    QTemporaryDir dir;
};

void TestExportWindow::initTestCase()
{
    QVERIFY(dir.isValid());
    RecServerFixture::initApplication();
}

void TestExportWindow::queueRunsTwoAtATime()
{
    FakeHttpServer hanging;
    QVERIFY(hanging.listen());
    hanging.setMode(FakeHttpServer::Mode::Hang);
    QVector<ExportRequest> requests;
    for (int i = 0; i < 5; ++i) {
        ExportRequest request;
        request.title = QStringLiteral("Канал %1").arg(i);
        request.url = hanging.url(QStringLiteral("/media"));
        request.durationSec = 10;
        request.realtime = i == 4;
        // The last two share a target: the second gets a number of its own.
        request.outPath =
            dir.filePath(i >= 3 ? QStringLiteral("same.mp4") : QStringLiteral("q%1.mp4").arg(i));
        requests.append(request);
    }
    ExportWindow window;
    QSignalSpy changed(&window, &ExportWindow::changed);
    window.add(requests);
    QVERIFY(window.isVisible());
    QCOMPARE(summaryText(window), QStringLiteral("Выполняется: 2 · в очереди: 3 · готово: 0"));
    QCOMPARE(window.activeCount(), 5);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(stateText(window, 2), QStringLiteral("В очереди"));
    QCOMPARE(stateText(window, 4), QStringLiteral("В очереди (выгрузка в реальном времени)"));
    QCOMPARE(window.findChild<QTableWidget *>()->item(4, 0)->toolTip(),
             QDir::toNativeSeparators(dir.filePath(QStringLiteral("same (2).mp4"))));
    QTRY_COMPARE_WITH_TIMEOUT(hanging.requests().size(), 2, 30000);

    // Every job holds its name on disk from the start, so that no later
    // export takes it; a queued job cancelled never starts and gives it up.
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("q2.mp4"))));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("same (2).mp4"))));
    rowButton(window, 2, QStringLiteral("Отменить"))->click();
    QCOMPARE(stateText(window, 2), QStringLiteral("Отменено"));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("q2.mp4"))));
    QVERIFY(!rowButton(window, 2, QStringLiteral("Отменить")));
    // A running one ends as cancelled, and the next queued one starts.
    rowButton(window, 0, QStringLiteral("Отменить"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(window, 0), QStringLiteral("Отменено"), 30000);
    QCOMPARE(window.findChild<QTableWidget *>()->item(0, 2)->foreground().color(),
             QColor(Theme::kTextDim));
    QCOMPARE(summaryText(window), QStringLiteral("Выполняется: 2 · в очереди: 1 · готово: 0"));
    QTRY_COMPARE_WITH_TIMEOUT(hanging.requests().size(), 3, 30000);
    QCOMPARE(stateText(window, 3), QStringLiteral("Подключение…"));
    QCOMPARE(stateText(window, 4), QStringLiteral("В очереди (выгрузка в реальном времени)"));

    clickRemoveFinished(window);
    QCOMPARE(window.count(), 3); // the two cancelled rows are gone
    QCOMPARE(window.activeCount(), 3);
    // The window's end stops and joins the rest.
}

void TestExportWindow::failedRowAndOpens()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    QString why;
    QVERIFY2(serveClip(http, dir.filePath(QStringLiteral("short.mkv")), QStringLiteral("/ok"), 2,
                       &why),
             qPrintable(why));
    ExportRequest good;
    good.title = QStringLiteral("Хороший");
    good.url = http.url(QStringLiteral("/ok"));
    good.durationSec = 2;
    good.outPath = dir.filePath(QStringLiteral("good.mp4"));
    ExportRequest bad = good;
    bad.title = QStringLiteral("Плохой");
    bad.url = http.url(QStringLiteral("/missing"));
    bad.outPath = dir.filePath(QStringLiteral("bad.mp4"));

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    ExportWindow window;
    window.add({good, bad});
    QTRY_VERIFY_WITH_TIMEOUT(window.activeCount() == 0, kExportTimeoutMs);
    ScreenShot::save(window.grab().toImage(), QStringLiteral("export-queue.png"));
    QCOMPARE(stateText(window, 0),
             QStringLiteral("Готово · ") + sizeText(double(QFileInfo(good.outPath).size())));
    QCOMPARE(window.findChild<QTableWidget *>()->item(0, 2)->foreground().color(),
             QColor(Theme::kOnline));
    QVERIFY(stateText(window, 1).startsWith(QStringLiteral("Не удалось получить запись: ")));
    // The whole reason, in Russian, also where the column cuts it.
    QCOMPARE(window.findChild<QTableWidget *>()->item(1, 2)->toolTip(), stateText(window, 1));
    QVERIFY2(stateText(window, 1).contains(QStringLiteral("(HTTP 404)")),
             qPrintable(stateText(window, 1)));
    QCOMPARE(window.findChild<QTableWidget *>()->item(1, 2)->foreground().color(),
             QColor(Theme::kDanger));
    // A failed job has no action: its cell is empty, not a blank widget.
    QVERIFY(!window.findChild<QTableWidget *>()->cellWidget(1, 3));
    // The done row's buttons are not cut by their column, nor is the column
    // wider: the room goes to the state.
    QTableWidget *table = window.findChild<QTableWidget *>();
    QWidget *buttons = table->cellWidget(0, 3);
    QCOMPARE(table->columnWidth(3), buttons->sizeHint().width());
    // The reason reads whole in the window as it opens, and wraps into a
    // taller row when the window is narrow.
    for (const int width : {820, 520}) {
        window.resize(width, window.height());
        QTRY_VERIFY2(showsWhole(*table, 1, 2), qPrintable(QString::number(width)));
    }
    QCOMPARE(summaryText(window),
             QStringLiteral("Выполняется: 0 · в очереди: 0 · готово: 1 · не удалось: 1"));

    rowButton(window, 0, QStringLiteral("Открыть файл"))->click();
    rowButton(window, 0, QStringLiteral("Открыть папку"))->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.opened,
             (QList<QUrl>{QUrl::fromLocalFile(good.outPath), QUrl::fromLocalFile(dir.path())}));
}

// The archive had 3 s of the 5 minutes asked: the done text says how much
// the file holds, and its tool tip why it is short.
void TestExportWindow::shortExportSaysWhatItHolds()
{
    FakeHttpServer http;
    QVERIFY(http.listen());
    QString why;
    QVERIFY2(serveClip(http, dir.filePath(QStringLiteral("three.mkv")), QStringLiteral("/short"),
                       3, &why),
             qPrintable(why));
    ExportRequest request;
    request.title = QStringLiteral("Короткий");
    request.url = http.url(QStringLiteral("/short"));
    request.durationSec = 300;
    request.outPath = dir.filePath(QStringLiteral("short-export.mp4"));

    ExportWindow window;
    window.add({request});
    QTRY_VERIFY_WITH_TIMEOUT(window.activeCount() == 0, kExportTimeoutMs);
    const QString text = stateText(window, 0);
    QCOMPARE(text, QStringLiteral("Готово · ") +
                       sizeText(double(QFileInfo(request.outPath).size())) +
                       QStringLiteral(" · 3 с из 5 мин"));
    const QTableWidgetItem *cell = window.findChild<QTableWidget *>()->item(0, 2);
    QCOMPARE(cell->foreground().color(), QColor(Theme::kOnline));
    QCOMPARE(cell->toolTip(),
             text + QStringLiteral("\nФайл короче запрошенного периода: в архиве нашлась запись "
                                   "только на 3 с из 5 мин."));
    // The bar shows the 1 % of the period the file holds, drawn in the
    // warning colour, not a full bar of a whole export.
    auto *bar = static_cast<QProgressBar *>(window.findChild<QTableWidget *>()->cellWidget(0, 1));
    QVERIFY2(qAbs(bar->value() - 10) <= 2, qPrintable(QString::number(bar->value())));
    QVERIFY(colourPixels(bar->grab().toImage(), Theme::kWarning) > 0);
    QCOMPARE(summaryText(window), QStringLiteral("Выполняется: 0 · в очереди: 0 · готово: 1"));
}

// A new user: fresh configuration, the recording service holding the
// archive, two channels exported as recorded into MP4, then at the strongest
// compression into MKV.
void TestExportWindow::newUserExportsTwoChannels()
{
    RecServerFixture f;
    QString why;
    QVERIFY2(f.serveRecordedArchive(4, &why), qPrintable(why));
    RecServer &client = f.makeClient();
    QTRY_VERIFY_WITH_TIMEOUT(!client.config.isEmpty(), 30000);
    Archive::setSource(Archive::Server);

    const QDateTime from(QDate(2024, 3, 1), QTime(10, 0, 0));
    const QString folder = f.dir.path() + QStringLiteral("/Экспорт");
    ExportWindow window;
    const struct {
        int quality;
        const char *format;
        QSize size;
    } rounds[] = {{0, "mp4", QSize(640, 360)}, {3, "mkv", QSize(640, 360)}};
    int rows = 0;
    for (const auto &round : rounds) {
        NoPrompts prompts;
        ExportDialog dialog(f.store.get(), {QStringLiteral("cam1/1"), QStringLiteral("nvr1/1")}, {},
                            from, from.addSecs(4), nullptr, &prompts);
        QComboBox *quality = dialog.findChildren<QComboBox *>().at(0);
        QComboBox *format = dialog.findChildren<QComboBox *>().at(1);
        quality->setCurrentIndex(round.quality);
        format->setCurrentIndex(format->findData(QLatin1String(round.format)));
        dialog.findChild<QLineEdit *>()->setText(QDir::toNativeSeparators(folder));
        dialog.accept();
        QVERIFY(prompts.warnings.isEmpty());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const QVector<ExportRequest> requests = dialog.requests();
        QCOMPARE(requests.size(), 2);
        for (const ExportRequest &request : requests) {
            QCOMPARE(request.inputFormat, QStringLiteral("matroska"));
            QVERIFY(!request.realtime);
            QCOMPARE(request.httpHeaders, RecServer::authHeaders());
            QVERIFY(request.httpHeaders.startsWith("Authorization: Bearer "));
        }
        window.add(requests);
        rows += 2;
        QCOMPARE(window.count(), rows);
        QTRY_VERIFY_WITH_TIMEOUT(window.activeCount() == 0, kExportTimeoutMs);
        for (int row = rows - 2; row < rows; ++row) {
            const QString path = requests[row - (rows - 2)].outPath;
            QCOMPARE(stateText(window, row),
                     QStringLiteral("Готово · ") + sizeText(double(QFileInfo(path).size())));
            QVERIFY(path.endsWith(QLatin1Char('.') + QLatin1String(round.format)));
            const QJsonObject probe = MediaFixture::probe(path);
            const QJsonArray streams = probe.value(QStringLiteral("streams")).toArray();
            QCOMPARE(streams.size(), 2);
            const QJsonObject video = streams.at(0).toObject();
            QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
            QCOMPARE(QSize(video.value(QStringLiteral("width")).toInt(),
                           video.value(QStringLiteral("height")).toInt()),
                     round.size);
            const double duration = probe.value(QStringLiteral("format"))
                                        .toObject()
                                        .value(QStringLiteral("duration"))
                                        .toString()
                                        .toDouble();
            QVERIFY2(qAbs(duration - 4.0) < 1.0, qPrintable(QString::number(duration)));
        }
    }
    QCOMPARE(summaryText(window), QStringLiteral("Выполняется: 0 · в очереди: 0 · готово: 4"));
    QVERIFY(f.service.requestCount(QStringLiteral("/api/play")) >= 4);
    Archive::setSource(Archive::Device);
}

void TestExportWindow::twoExportsOfOnePeriod_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("throughLink"); // else the folder typed with a trailing slash
    QTest::newRow("mkv, slash") << QStringLiteral("mkv") << false;
    QTest::newRow("mp4, slash") << QStringLiteral("mp4") << false;
    QTest::newRow("mkv, link") << QStringLiteral("mkv") << true;
    QTest::newRow("mp4, link") << QStringLiteral("mp4") << true;
}

// One channel's period exported twice, the second time into the same folder
// spelled another way, while the first is still at work; the second is
// cancelled. The first's file stays whole and is reported done.
void TestExportWindow::twoExportsOfOnePeriod()
{
    QFETCH(QString, ext);
    QFETCH(bool, throughLink);
    QString why;
    const QByteArray bytes = periodClip(dir.filePath(QStringLiteral("period.mkv")), &why);
    QVERIFY2(!bytes.isEmpty(), qPrintable(why));
    auto gate = std::make_shared<bool>(false);
    FakeHttpServer http;
    QVERIFY(http.listen());
    serveHeldBack(http, QStringLiteral("/period"), bytes, gate);

    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '_');
    const QString folder = dir.filePath(tag);
    QVERIFY(QDir().mkpath(folder));
    QString second = folder + QLatin1Char('/');
    if (throughLink) {
        second = dir.filePath(tag + QStringLiteral("-link"));
        QVERIFY(QFile::link(folder, second));
    }
    ExportRequest first;
    first.title = QStringLiteral("Вход");
    first.url = http.url(QStringLiteral("/period"));
    first.durationSec = kPeriodSeconds;
    first.outPath = folder + QStringLiteral("/Вход.") + ext;
    ExportRequest again = first;
    again.outPath = second + QStringLiteral("/Вход.") + ext;

    ExportWindow window;
    auto *table = window.findChild<QTableWidget *>();
    const auto moving = [table](int row) {
        return static_cast<QProgressBar *>(table->cellWidget(row, 1))->value() > 0;
    };
    window.add({first});
    window.add({again});
    QTRY_VERIFY_WITH_TIMEOUT(moving(0) && moving(1), kExportTimeoutMs);
    const QString secondPath = QDir::fromNativeSeparators(table->item(1, 0)->toolTip());
    rowButton(window, 1, QStringLiteral("Отменить"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(stateText(window, 1), QStringLiteral("Отменено"), 30000);
    *gate = true;
    QTRY_VERIFY_WITH_TIMEOUT(window.activeCount() == 0, kExportTimeoutMs);

    QVERIFY2(stateText(window, 0).startsWith(QStringLiteral("Готово · ")),
             qPrintable(stateText(window, 0)));
    QVERIFY2(QFile::exists(first.outPath), "the first export's file is gone");
    QCOMPARE(videoFrames(first.outPath), kPeriodFrames);
    QVERIFY(!QFile::exists(secondPath));
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("Вход.") + ext});
}

// A hundred exports queued into one folder: every one claims its name at
// once, but the queue holds one descriptor of the folder, shared, and none
// of the files waiting; once all have ended, the done rows share that one
// descriptor to find their files again, and once they are cleared nothing
// of the folder is held.
void TestExportWindow::queuedExportsShareTheirFolder()
{
    constexpr int kQueued = 100;
    FakeHttpServer http;
    QVERIFY(http.listen());
    QString why;
    QVERIFY2(serveClip(http, dir.filePath(QStringLiteral("second.mkv")), QStringLiteral("/clip"), 1,
                       &why),
             qPrintable(why));
    const QString folder = dir.filePath(QStringLiteral("hundred"));
    QVERIFY(QDir().mkpath(folder));
    QVector<ExportRequest> requests;
    for (int i = 0; i < kQueued; ++i) {
        ExportRequest request;
        request.title = QStringLiteral("Канал %1").arg(i);
        request.url = http.url(QStringLiteral("/clip"));
        request.durationSec = 1;
        request.outPath = QDir(folder).filePath(QStringLiteral("export.mp4"));
        requests.append(request);
    }
    const HeldIn before = heldIn(folder);
    ExportWindow window;
    window.add(requests);
    const HeldIn queued = heldIn(folder);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), kQueued);
    QTRY_VERIFY_WITH_TIMEOUT(window.activeCount() == 0, kExportTimeoutMs);
    const HeldIn ended = heldIn(folder);
    qInfo("descriptors: %d before, %d with %d exports queued (%d of the folder, %d of its files), "
          "%d once all ended (%d of the folder)",
          before.all, queued.all, kQueued, queued.folder, queued.files, ended.all, ended.folder);
    QCOMPARE(queued.folder, 1);
    // Only the two that run have their files open.
    QVERIFY2(queued.files <= 2, qPrintable(QString::number(queued.files)));
    QCOMPARE(ended.folder, 1);
    QCOMPARE(ended.files, 0);
    QCOMPARE(summaryText(window),
             QStringLiteral("Выполняется: 0 · в очереди: 0 · готово: %1").arg(kQueued));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), kQueued);
    clickRemoveFinished(window);
    QCOMPARE(window.count(), 0);
    QTRY_COMPARE(heldIn(folder).folder, 0);
    QCOMPARE(heldIn(folder).files, 0);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), kQueued);
}

// The recordings folder is shared by all; the operator's exports go into
// its "Экспорт". Another user has put 5,000,000-byte files of their own
// under the names the exports take, in a folder of theirs, and while three
// exports are queued (two running, one waiting for the recording service)
// moves "Экспорт" aside and puts a link to their folder in its place. The
// exports are written into their own folder, and every row names, measures
// and opens the file where it is, never the other user's behind the link.
void TestExportWindow::exportFolderSwappedForALink()
{
    constexpr int kJobs = 3;
    constexpr int kTheirBytes = 5000000;
    QString why;
    const QByteArray bytes = periodClip(dir.filePath(QStringLiteral("period.mkv")), &why);
    QVERIFY2(!bytes.isEmpty(), qPrintable(why));
    auto gate = std::make_shared<bool>(false);
    FakeHttpServer http;
    QVERIFY(http.listen());
    serveHeldBack(http, QStringLiteral("/period"), bytes, gate);

    const QString shared = dir.filePath(QStringLiteral("swap-shared"));
    QVERIFY(makeTheirs(shared));
    const QString exports = QDir(shared).filePath(QStringLiteral("Экспорт"));
    QVERIFY(QDir().mkpath(exports)); // the operator's
    const QString moved = exports + QStringLiteral(".moved");
    const QString theirs = dir.filePath(QStringLiteral("swap-theirs"));
    QVERIFY(makeTheirs(theirs));
    const QStringList names = {QStringLiteral("Вход.mp4"), QStringLiteral("Вход (2).mp4"),
                               QStringLiteral("Вход (3).mp4")};
    const QByteArray their(kTheirBytes, 'T');
    for (const QString &name : names) {
        writeBytes(QDir(theirs).filePath(name), their);
        QVERIFY(!canGiveToOtherUser() || giveToOtherUser(QDir(theirs).filePath(name)));
    }
    QVector<ExportRequest> requests;
    for (int i = 0; i < kJobs; ++i) {
        ExportRequest request;
        request.title = QStringLiteral("Вход");
        request.url = http.url(QStringLiteral("/period"));
        request.durationSec = kPeriodSeconds;
        request.outPath = QDir(exports).filePath(QStringLiteral("Вход.mp4"));
        requests.append(request);
    }

    ExportWindow window;
    QList<QUrl> opened;
    window.openUrl = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    auto *table = window.findChild<QTableWidget *>();
    const auto moving = [table](int row) {
        return static_cast<QProgressBar *>(table->cellWidget(row, 1))->value() > 0;
    };
    window.add(requests);
    QTRY_VERIFY_WITH_TIMEOUT(moving(0) && moving(1), kExportTimeoutMs);
    QCOMPARE(stateText(window, 2), QStringLiteral("В очереди"));
    QVERIFY(QFile::rename(exports, moved));
    QVERIFY(QFile::link(theirs, exports));
    QVERIFY(!canGiveToOtherUser() || giveToOtherUser(exports));
    *gate = true;
    QTRY_VERIFY_WITH_TIMEOUT(window.activeCount() == 0, kExportTimeoutMs);

    const QString real = QFileInfo(moved).canonicalFilePath();
    for (int row = 0; row < kJobs; ++row) {
        const QString file = QDir(real).filePath(names[row]);
        QCOMPARE(videoFrames(file), kPeriodFrames);
        QCOMPARE(stateText(window, row),
                 QStringLiteral("Готово · %1 · на месте папки %2 теперь ссылка или другая папка, "
                                "файл — в %3")
                     .arg(sizeText(double(QFileInfo(file).size())), exports, real));
        QCOMPARE(table->item(row, 0)->toolTip(), file);
        opened.clear();
        rowButton(window, row, QStringLiteral("Открыть файл"))->click();
        rowButton(window, row, QStringLiteral("Открыть папку"))->click();
        QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(real)}));
    }
    // Nothing of the exports went to the other user's folder, nor was any of
    // their files touched.
    const auto filesIn = [](const QString &folder) {
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        return files;
    };
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(filesIn(theirs), sorted);
    for (const QString &name : names)
        QVERIFY2(readBytes(QDir(theirs).filePath(name)) == their, qPrintable(name));
    QCOMPARE(filesIn(moved), sorted);
}

void TestExportWindow::doneRowFindsItsFileAtTheClick_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("desktopOpens");
    QTest::newRow("as made") << QString() << true;
    QTest::newRow("folder moved") << QStringLiteral("mv folder") << true;
    QTest::newRow("renamed") << QStringLiteral("mv file") << true;
    QTest::newRow("renamed, a link at its name") << QStringLiteral("mv file; ln -s") << true;
    QTest::newRow("removed") << QStringLiteral("rm file") << true;
    QTest::newRow("folder removed") << QStringLiteral("rm -rf folder") << true;
    QTest::newRow("the desktop opens nothing") << QString() << false;
}

// A finished export, then its file or its folder renamed, removed or
// swapped before the operator clicks: the buttons open the file and its
// folder where they are at the click, or, when the file is found nowhere,
// nothing, and the row says what became of the file.
void TestExportWindow::doneRowFindsItsFileAtTheClick()
{
    QFETCH(QString, change);
    QFETCH(bool, desktopOpens);
    FakeHttpServer http;
    QVERIFY(http.listen());
    QString why;
    QVERIFY2(serveClip(http, dir.filePath(QStringLiteral("second.mkv")), QStringLiteral("/clip"), 1,
                       &why),
             qPrintable(why));
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), '_');
    const QString folder = dir.filePath(QStringLiteral("click-") + tag);
    QVERIFY(QDir().mkpath(folder));
    const QString made = QDir(folder).filePath(QStringLiteral("export.mp4"));
    ExportRequest request;
    request.title = QStringLiteral("Канал");
    request.url = http.url(QStringLiteral("/clip"));
    request.durationSec = 1;
    request.outPath = made;
    ExportWindow window;
    QList<QUrl> opened;
    window.openUrl = [&opened, desktopOpens](const QUrl &url) {
        opened.append(url);
        return desktopOpens;
    };
    window.add({request});
    QTRY_VERIFY_WITH_TIMEOUT(window.activeCount() == 0, kExportTimeoutMs);
    QCOMPARE(table(window)->item(0, 0)->toolTip(), made);

    const QString moved = folder + QStringLiteral(".moved");
    const QString renamed = QDir(folder).filePath(QStringLiteral("renamed.mp4"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere-") + tag);
    if (change == QStringLiteral("mv folder"))
        QVERIFY(QFile::rename(folder, moved));
    if (change.startsWith(QStringLiteral("mv file")))
        QVERIFY(QFile::rename(made, renamed));
    if (change.endsWith(QStringLiteral("ln -s"))) {
        writeBytes(elsewhere, "not the export");
        QVERIFY(QFile::link(elsewhere, made));
    }
    if (change == QStringLiteral("rm file"))
        QVERIFY(QFile::remove(made));
    if (change == QStringLiteral("rm -rf folder"))
        QVERIFY(QDir(folder).removeRecursively());

    rowButton(window, 0, QStringLiteral("Открыть файл"))->click();
    rowButton(window, 0, QStringLiteral("Открыть папку"))->click();
    QString file = made;
    QString note;
    if (change == QStringLiteral("mv folder")) {
        const QString real = QFileInfo(moved).canonicalFilePath();
        file = QDir(real).filePath(QStringLiteral("export.mp4"));
        note = QStringLiteral(" · папку перенесли, файл теперь в %1").arg(real);
    } else if (change == QStringLiteral("mv file")) {
        file = renamed;
        note = QStringLiteral(" · файл переименован в renamed.mp4");
    } else if (change.startsWith(QStringLiteral("mv file"))) {
        file = renamed;
        note = QStringLiteral(" · имя export.mp4 занято другим файлом или ссылкой, файл теперь "
                              "renamed.mp4");
    } else if (!desktopOpens) {
        note = QStringLiteral(" · не удалось открыть %1").arg(folder);
    }
    const QTableWidgetItem *state = table(window)->item(0, 2);
    if (change.startsWith(QStringLiteral("rm"))) {
        const QString lost = change == QStringLiteral("rm file")
                                 ? QStringLiteral("Файл %1 не найден: его удалили или перенесли "
                                                  "из папки")
                                 : QStringLiteral("Файл %1 не найден: его папку удалили");
        QCOMPARE(opened, QList<QUrl>());
        QCOMPARE(state->text(), lost.arg(made));
        QCOMPARE(state->foreground().color(), QColor(Theme::kDanger));
        QCOMPARE(table(window)->item(0, 0)->toolTip(), lost.arg(made));
        return;
    }
    QCOMPARE(opened,
             (QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(QFileInfo(file).path())}));
    QCOMPARE(state->text(),
             QStringLiteral("Готово · ") + sizeText(double(QFileInfo(file).size())) + note);
    QCOMPARE(state->foreground().color(), QColor(Theme::kOnline));
    QCOMPARE(table(window)->item(0, 0)->toolTip(), file);
}

QTEST_MAIN(TestExportWindow)
#include "tst_ExportWindow.moc"
