// Archive export as a new user reaches it in the main window: two devices
// added through the device dialog on 127.0.0.1, the archive page on the
// recording service, its export button and dialog, the jobs window, the
// header's count while they run, and the exit question while they do.

#include "archive/Archive.h"
#include "archive/ArchivePage.h"
#include "archive/ExportDialog.h"
#include "archive/ExportWindow.h"
#include "archive/Timeline.h"
#include "common/ModalAnswer.h"
#include "common/RecServerFixture.h"
#include "common/WidgetLookup.h"
#include "core/Channel.h"
#include "devices/LiveWindow.h"
#include "devices/ScriptedPrompts.h"
#include "shell/HeaderBar.h"
#include "video/StreamManager.h"
#include "video/VideoGrid.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

constexpr int kServiceMs = 30000; // first poll and login on a busy machine
constexpr int kExportMs = 120000; // two exports at once on a busy machine
constexpr int kShutdownMs = 10000;
constexpr int kClipSeconds = 4;

QToolButton *toolWith(QWidget *parent, const QString &text, const QString &tip = QString())
{
    for (QToolButton *button : parent->findChildren<QToolButton *>()) {
        if ((text.isEmpty() || button->text() == text) &&
            (tip.isEmpty() || button->toolTip() == tip))
            return button;
    }
    return nullptr;
}

QString stateText(ExportWindow *window, int row)
{
    return window->findChild<QTableWidget *>()->item(row, 2)->text();
}

QString targetPath(ExportWindow *window, int row)
{
    return QDir::fromNativeSeparators(window->findChild<QTableWidget *>()->item(row, 0)->toolTip());
}

} // namespace

class tst_ExportFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void exportFromArchivePage();
    void systemEndWhileAskedAboutExports();

private:
    // A fresh configuration on the recording service, with cameras added
    // through the device dialog and shown on the archive page in its
    // recording-service mode; the channels, or empty when a step failed.
    QVector<QString> archiveOnService(RecServerFixture &f, const QStringList &cameras);
    // "Добавить устройство…": a custom device on 127.0.0.1 whose stream is
    // not there; the save-anyway question is answered yes.
    bool addCamera(const QString &name);
    // The archive page's export button, the dialog filled and accepted.
    bool runExport(int quality, const QString &format);

    std::unique_ptr<LiveWindow> live;
    ArchivePage *page = nullptr;
    ScriptedPrompts prompts;
    QString folder;
    QTemporaryDir xdg;
};

void tst_ExportFlow::initTestCase()
{
    RecServerFixture::initApplication();
    qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
    MainWindow::setTrayAvailableForTest(0);
    MainWindow::setCloseToTray(false);
}

void tst_ExportFlow::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

bool tst_ExportFlow::addCamera(const QString &name)
{
    ModalBoxAnswerer yes;
    bool filled = false;
    const bool shown = live->addDevice([&](QDialog *dialog) {
        filled = LiveWindow::fillCustom(dialog, name, QStringLiteral("127.0.0.1"),
                                        QStringLiteral("rtsp://127.0.0.1:1/none"));
        if (QPushButton *add = buttonWithText(dialog, QStringLiteral("Добавить")))
            add->click();
    });
    return shown && filled;
}

bool tst_ExportFlow::runExport(int quality, const QString &format)
{
    QToolButton *exportButton =
        toolWith(page, QString(), QStringLiteral("Экспорт фрагмента в MP4…"));
    if (!exportButton || !exportButton->isEnabled())
        return false;
    bool accepted = false;
    QTimer *watch = answerNextDialog<ExportDialog>([&](ExportDialog *dialog) {
        dialog->findChildren<QComboBox *>().at(0)->setCurrentIndex(quality);
        QComboBox *formats = dialog->findChildren<QComboBox *>().at(1);
        formats->setCurrentIndex(formats->findData(format));
        dialog->findChild<QLineEdit *>()->setText(QDir::toNativeSeparators(folder));
        buttonWithText(dialog, QStringLiteral("Экспортировать"))->click();
        accepted = dialog->result() == QDialog::Accepted;
    });
    exportButton->click(); // runs the dialog modally, then queues its jobs
    if (!accepted)
        delete watch;
    return accepted;
}

QVector<QString> tst_ExportFlow::archiveOnService(RecServerFixture &f, const QStringList &cameras)
{
    LiveWindow::prepare(f.dir.path());
    live = std::make_unique<LiveWindow>();
    if (!live->ready() || !live->store.devices.isEmpty()) // a fresh configuration
        return {};
    live->window.setPrompts(&prompts);
    QVector<QString> channels;
    for (const QString &camera : cameras) {
        if (!addCamera(camera))
            return {};
        channels.append(channelId(live->store.devices.last().id, 1));
    }
    if (!QTest::qWaitFor([] { return !RecServer::instance()->config.isEmpty(); }, kServiceMs))
        return {};

    HeaderBar *header = live->window.findChild<HeaderBar *>();
    header->tabs->button(HeaderBar::kArchiveTab)->click();
    page = live->window.findChild<ArchivePage *>();
    if (!page || !page->isVisible())
        return {};
    QToolButton *serverButton = toolWith(page, QStringLiteral("Сервер записи"));
    if (!serverButton || !serverButton->isVisible())
        return {};
    serverButton->click();
    if (Archive::source() != Archive::Server)
        return {};
    page->archiveGrid()->placeCameras(channels, 0);
    if (!QTest::qWaitFor([this, &channels] { return page->rowIds() == channels; }))
        return {};
    return channels;
}

void tst_ExportFlow::exportFromArchivePage()
{
    RecServerFixture f;
    QString why;
    QVERIFY2(f.serveRecordedArchive(kClipSeconds, &why), qPrintable(why));
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    folder = f.dir.path() + QStringLiteral("/Экспорт");

    const QVector<QString> channels =
        archiveOnService(f, {QStringLiteral("Вход"), QStringLiteral("Ворота")});
    QCOMPARE(channels.size(), 2);
    HeaderBar *header = live->window.findChild<HeaderBar *>();
    QVERIFY(!header->exportsButton->isVisible());

    // As recorded into MP4, then at the strongest compression into MKV. The
    // peer answers from this thread, so right after queueing both jobs are
    // still running; the first time the operator tries to leave and stays.
    const struct {
        int quality;
        const char *format;
    } rounds[] = {{0, "mp4"}, {3, "mkv"}};
    ExportWindow *window = nullptr;
    int rows = 0;
    for (const auto &round : rounds) {
        QVERIFY(runExport(round.quality, QLatin1String(round.format)));
        window = page->findChild<ExportWindow *>();
        QVERIFY(window && window->isVisible());
        rows += 2;
        QCOMPARE(window->count(), rows);
        QVERIFY(header->exportsButton->isVisible());
        QCOMPARE(header->exportsButton->text(), QStringLiteral("Выгрузка: 2"));
        if (rows == 2) {
            live->window.close();
            QVERIFY(live->window.isVisible());
            const QVector<ScriptedPrompts::Shown> asked = prompts.of(QStringLiteral("confirm"));
            QCOMPARE(asked.size(), 1);
            QCOMPARE(asked.at(0).title, QStringLiteral("Выход"));
            QCOMPARE(asked.at(0).text,
                     QStringLiteral("Идёт экспорт архива (заданий: 2). Прервать и выйти?"));
            QCOMPARE(window->activeCount(), 2);
        }
        QTRY_VERIFY_WITH_TIMEOUT(window->activeCount() == 0, kExportMs);
        for (int row = rows - 2; row < rows; ++row) {
            // The service holds kClipSeconds of the five minutes the page's
            // export asks for, and the done text says so.
            const QString state = stateText(window, row);
            const QString path = targetPath(window, row);
            QCOMPARE(state, QStringLiteral("Готово · %1 · %2 с из 5 мин")
                                .arg(sizeText(double(QFileInfo(path).size())))
                                .arg(kClipSeconds));
            QVERIFY2(path.startsWith(folder + QLatin1Char('/')) &&
                         path.endsWith(QLatin1Char('.') + QLatin1String(round.format)),
                     qPrintable(path));
            const QJsonObject probe = MediaFixture::probe(path);
            const QJsonArray streams = probe.value(QStringLiteral("streams")).toArray();
            QCOMPARE(streams.size(), 2);
            const QJsonObject video = streams.at(0).toObject();
            QCOMPARE(video.value(QStringLiteral("codec_name")).toString(), QStringLiteral("h264"));
            QCOMPARE(video.value(QStringLiteral("height")).toInt(), 360);
            const double duration = probe.value(QStringLiteral("format"))
                                        .toObject()
                                        .value(QStringLiteral("duration"))
                                        .toString()
                                        .toDouble();
            QVERIFY2(qAbs(duration - kClipSeconds) < 1.0, qPrintable(QString::number(duration)));
        }
        // Done: the header keeps the way back to the window, without a count.
        QVERIFY(header->exportsButton->isVisible());
        QVERIFY(header->exportsButton->text().isEmpty());
        QCOMPARE(header->exportsButton->toolTip(),
                 QStringLiteral("Выгрузка архива завершена — открыть окно заданий"));
    }
    QVERIFY(f.service.requestCount(QStringLiteral("/api/play")) >= 4);

    // A recording service that takes the requests and never answers: the
    // exit question comes, yes leaves, and leaving aborts both jobs, which
    // leave no file behind.
    f.service.http().clearLog();
    f.service.http().script(QStringLiteral("/api/play"),
                            {FakeHttpServer::kHang, FakeHttpServer::kHang});
    QVERIFY(runExport(0, QStringLiteral("mp4")));
    QCOMPARE(window->count(), rows + 2);
    QCOMPARE(header->exportsButton->text(), QStringLiteral("Выгрузка: 2"));
    QTRY_COMPARE_WITH_TIMEOUT(f.service.http().requests(QStringLiteral("/api/play")).size(), 2,
                              kServiceMs);
    QCOMPARE(window->activeCount(), 2);
    const QStringList hanging{targetPath(window, rows), targetPath(window, rows + 1)};
    QVERIFY(!hanging.contains(targetPath(window, 0))); // a name of their own
    prompts.confirmations.enqueue(true);
    live->window.close();
    QCOMPARE(prompts.of(QStringLiteral("confirm")).size(), 2);
    QCOMPARE(prompts.of(QStringLiteral("confirm")).last().text,
             QStringLiteral("Идёт экспорт архива (заданий: 2). Прервать и выйти?"));
    QVERIFY(!live->window.isVisible());
    live.reset(); // the program's end: the jobs are stopped and joined
    page = nullptr;
    for (const QString &path : hanging)
        QVERIFY2(!QFile::exists(path), qPrintable(path));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 4);
}

// The system ends the program while the exit question about running exports
// is open: it goes unanswered, the program leaves all the same, and leaving
// aborts the job, which leaves no file behind.
void tst_ExportFlow::systemEndWhileAskedAboutExports()
{
    clearQuitRequest(); // left by the exit of the test before
    RecServerFixture f;
    QString why;
    QVERIFY2(f.serveRecordedArchive(kClipSeconds, &why), qPrintable(why));
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    folder = f.dir.path() + QStringLiteral("/Экспорт");
    QCOMPARE(archiveOnService(f, {QStringLiteral("Вход")}).size(), 1);
    f.service.http().script(QStringLiteral("/api/play"), {FakeHttpServer::kHang});
    QVERIFY(runExport(0, QStringLiteral("mp4")));
    auto *window = page->findChild<ExportWindow *>();
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(f.service.http().requests(QStringLiteral("/api/play")).size(), 1,
                              kServiceMs);
    QCOMPARE(window->activeCount(), 1);
    const QString hanging = targetPath(window, 0);

    prompts.shown.clear();
    prompts.whileConfirming = [this] { live->window.endSession(); };
    const bool closed = live->window.close();
    prompts.whileConfirming = nullptr;
    clearQuitRequest();
    QVERIFY(closed);
    const QVector<ScriptedPrompts::Shown> asked = prompts.of(QStringLiteral("confirm"));
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().text,
             QStringLiteral("Идёт экспорт архива (заданий: 1). Прервать и выйти?"));
    QVERIFY(!live->window.isVisible());
    live.reset();
    page = nullptr;
    QVERIFY2(!QFile::exists(hanging), qPrintable(hanging));
}

QTEST_MAIN(tst_ExportFlow)
#include "tst_ExportFlow.moc"
