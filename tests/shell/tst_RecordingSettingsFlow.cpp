// The recording service's settings as an administrator reaches them: the
// recording menu's "Настройки записи…" opens the settings window on
// "Сервер записи", a disk and a night task for two cameras are added, and
// "Сохранить" hands the task to the fake service, or to the registry while
// the service does not answer.

#include "archive/RecordTaskDialog.h"
#include "common/ModalAnswer.h"
#include "common/RecServerFixture.h"
#include "common/ScreenShot.h"
#include "common/WidgetLookup.h"
#include "core/StreamLog.h"
#include "core/Theme.h"
#include "devices/ScriptedPrompts.h"
#include "settings/SettingsDialog.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"
#include "video/StreamManager.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

constexpr int kServiceMs = 15000; // first poll, login and status on a busy machine
constexpr int kShutdownMs = 10000;

QWidget *currentPage(QWidget *dialog)
{
    auto *tabs = dialog->findChild<QTabWidget *>();
    return tabs ? tabs->currentWidget() : nullptr;
}

QString currentTabText(QWidget *dialog)
{
    auto *tabs = dialog->findChild<QTabWidget *>();
    return tabs ? tabs->tabText(tabs->currentIndex()) : QString();
}

QLabel *labelStarting(QWidget *parent, const QString &start)
{
    for (QLabel *label : parent->findChildren<QLabel *>()) {
        if (label->text().startsWith(start))
            return label;
    }
    return nullptr;
}

QTableWidget *tableWithColumns(QWidget *parent, int columns)
{
    for (QTableWidget *table : parent->findChildren<QTableWidget *>()) {
        if (table->columnCount() == columns)
            return table;
    }
    return nullptr;
}

// Ticks the one camera of "Вход" and the first of "Склад", 22:00–06:00.
// The titles of the table's columns that are wider than their column: the
// header's text with the style sheet's padding and border of a section.
QStringList cutColumnTitles(QTableWidget *table)
{
    constexpr int kSectionPadding = 2 * 6 + 1;
    QStringList cut;
    const QFontMetrics fm = table->horizontalHeader()->fontMetrics();
    for (int column = 0; column < table->columnCount(); ++column) {
        const QString title = table->horizontalHeaderItem(column)->text();
        if (fm.horizontalAdvance(title) + kSectionPadding > table->columnWidth(column))
            cut.append(QStringLiteral("%1 (%2 px)").arg(title).arg(table->columnWidth(column)));
    }
    return cut;
}

void fillNightTask(RecordTaskDialog *dialog, QString *estimate)
{
    auto *tree = dialog->findChild<QTreeWidget *>();
    tree->findItems(QStringLiteral("Вход"), Qt::MatchExactly)
        .value(0)
        ->child(0)
        ->setCheckState(0, Qt::Checked);
    tree->findItems(QStringLiteral("Склад"), Qt::MatchExactly)
        .value(0)
        ->child(0)
        ->setCheckState(0, Qt::Checked);
    buttonWithText<QCheckBox>(dialog, QStringLiteral("Круглосуточно"))->setChecked(false);
    const QList<QTimeEdit *> edits = dialog->findChildren<QTimeEdit *>();
    edits.at(0)->setTime(QTime(22, 0));
    edits.at(1)->setTime(QTime(6, 0));
    formField<QLineEdit>(dialog, QStringLiteral("Название:"))->setText(QStringLiteral("Ночь"));
    *estimate = labelStarting(dialog, QStringLiteral("Выбрано камер:"))->text();
    dialog->accept();
}

} // namespace

class tst_RecordingSettingsFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void taskReachesTheService();
    void taskWaitsInTheRegistry();

private:
    MainWindow *makeWindow(RecServerFixture &f);
    void openSettings(std::function<void(SettingsDialog *)> steps);

    std::unique_ptr<MainWindow> window;
    ScriptedPrompts prompts;
    QTemporaryDir xdg;
};

void tst_RecordingSettingsFlow::initTestCase()
{
    RecServerFixture::initApplication();
    qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
    Theme::apply(*qApp); // the screenshot shows the program's own look
    MainWindow::setTrayAvailableForTest(0);
    MainWindow::setCloseToTray(false);
}

void tst_RecordingSettingsFlow::cleanup()
{
    window.reset();
    prompts = ScriptedPrompts();
    StreamLog::resetForTest();
}

void tst_RecordingSettingsFlow::cleanupTestCase()
{
    StreamManager::instance()->shutdown(kShutdownMs);
}

// A fresh configuration with two devices, the fake service set up and
// running, and the main window with its own client.
MainWindow *tst_RecordingSettingsFlow::makeWindow(RecServerFixture &f)
{
    f.service.setPassword(QStringLiteral("svc-pass"));
    RecServerFixture::storePassword(QStringLiteral("svc-pass"));
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    f.store->addView(QStringLiteral("Вид 1"), QStringLiteral("2x2"));
    f.store->currentView = f.store->views.first().id;
    f.addProgram();
    window = std::make_unique<MainWindow>(f.store.get());
    window->setPrompts(&prompts);
    window->show();
    return window.get();
}

// Runs the steps in the settings window opened from the recording menu; the
// window is closed afterwards if the steps did not close it.
void tst_RecordingSettingsFlow::openSettings(std::function<void(SettingsDialog *)> steps)
{
    answerNextDialog<SettingsDialog>([steps](SettingsDialog *dialog) {
        steps(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    QMenu *menu = window->findChild<HeaderBar *>()->recButton->menu();
    window->fillSchedMenu(menu);
    actionNamed(menu, QStringLiteral("Настройки записи…"))->trigger();
}

void tst_RecordingSettingsFlow::taskReachesTheService()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    makeWindow(f);
    QTRY_VERIFY_WITH_TIMEOUT(!RecServer::instance()->config.isEmpty(), kServiceMs);

    QString tab, state, diskState, estimate, row;
    QStringList cutTitles;
    openSettings([&](SettingsDialog *dialog) {
        tab = currentTabText(dialog);
        QWidget *page = currentPage(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(labelStarting(page, QStringLiteral("Служба записи: работает")),
                                 kServiceMs);
        state = labelStarting(page, QStringLiteral("Служба записи:"))->text();

        prompts.folders.enqueue(QStringLiteral("/srv/video"));
        buttonWithText(page, QStringLiteral("Добавить диск…"))->click();
        QTableWidget *disks = tableWithColumns(page, 7);
        cutTitles = cutColumnTitles(disks) + cutColumnTitles(tableWithColumns(page, 8));
        QTRY_COMPARE_WITH_TIMEOUT(disks->rowCount(), 2, kServiceMs);
        diskState = disks->item(1, 0)->text() + QLatin1Char('|') + disks->item(1, 1)->text();

        answerNextDialog<RecordTaskDialog>(
            [&](RecordTaskDialog *editor) { fillNightTask(editor, &estimate); });
        buttonWithText(page, QStringLiteral("Добавить…"))->click();
        QTableWidget *tasks = tableWithColumns(page, 8);
        if (tasks->rowCount() == 1) {
            for (int column = 1; column < tasks->columnCount(); ++column)
                row += tasks->item(0, column)->text() + QLatin1Char('|');
        }
        ScreenShot::save(dialog->grab().toImage(), QStringLiteral("recording-page.png"));
        buttonWithText(dialog, QStringLiteral("Сохранить"))->click();
    });

    QCOMPARE(tab, QStringLiteral("Сервер записи"));
    // Every column is wide enough for its own title ("Свободно", "Камеры").
    QCOMPARE(cutTitles, QStringList());
    QCOMPARE(state, QStringLiteral(
                        "Служба записи: работает · версия 0.0-fake · данные: /nonexistent/fake"));
    QCOMPARE(diskState, QStringLiteral("/srv/video|работает"));
    QCOMPARE(estimate, QStringLiteral("Выбрано камер: 2. Примерно 29 ГБ в сутки записи (оценка: "
                                      "зависит от камер и сцены)."));
    QCOMPARE(row,
             QStringLiteral("Ночь|2|Постоянно|ежедневно|22:00 – 06:00|Как с камеры|не удалять|"));
    QTRY_COMPARE_WITH_TIMEOUT(f.service.tasks().size(), 1, kServiceMs);
    const QJsonObject task = f.service.tasks().first().toObject();
    QCOMPARE(task.value("cameras").toArray(), QJsonArray({"cam1/1", "nvr1/1"}));
    QCOMPARE(task.value("from").toInt(), 22 * 60);
    QCOMPARE(task.value("to").toInt(), 6 * 60);
    QVERIFY(f.store->recordTasks.isEmpty());
    QVERIFY(prompts.of("warning").isEmpty());
}

void tst_RecordingSettingsFlow::taskWaitsInTheRegistry()
{
    RecServerFixture f;
    QVERIFY(f.startService());
    makeWindow(f);
    RecServer *client = RecServer::instance();
    QTRY_VERIFY_WITH_TIMEOUT(!client->config.isEmpty(), kServiceMs);
    f.service.setAnswering(false);
    client->poll();
    QTRY_VERIFY_WITH_TIMEOUT(client->state != RecServer::Running, kServiceMs);

    QString estimate;
    openSettings([&](SettingsDialog *dialog) {
        answerNextDialog<RecordTaskDialog>(
            [&](RecordTaskDialog *editor) { fillNightTask(editor, &estimate); });
        buttonWithText(currentPage(dialog), QStringLiteral("Добавить…"))->click();
        buttonWithText(dialog, QStringLiteral("Сохранить"))->click();
    });

    QCOMPARE(f.store->recordTasks.size(), 1);
    QCOMPARE(f.store->recordTasks.first().name, QStringLiteral("Ночь"));
    QCOMPARE(prompts.of("warning").size(), 1);
    QCOMPARE(prompts.of("warning").first().title, QStringLiteral("Задания записи"));
    QVERIFY(prompts.of("warning").first().text.startsWith(
        QStringLiteral("Служба записи не подключена: задания сохранены в программе")));
    QVERIFY(f.service.tasks().isEmpty());
}

QTEST_MAIN(tst_RecordingSettingsFlow)
#include "tst_RecordingSettingsFlow.moc"
