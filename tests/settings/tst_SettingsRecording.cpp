// The settings window's recording-server page against the fake recording
// service: where its tasks come from, editing them, the service button and
// password, the volumes and what "Сохранить" hands over.

#include "archive/RecordTaskDialog.h"
#include "common/ModalAnswer.h"
#include "common/RecServerFixture.h"
#include "common/WidgetLookup.h"
#include "core/Channel.h"
#include "core/Theme.h"
#include "devices/ScriptedPrompts.h"
#include "settings/NetworkFolder.h"
#include "settings/SettingsDialog.h"

#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

namespace {

constexpr int kWaitMs = 10000;
const QString kPassword = QStringLiteral("svc-pass");

RecordTask makeTask(const QString &id, const QString &name, const QVector<QString> &cameras)
{
    RecordTask task;
    task.id = id;
    task.name = name;
    task.cameras = cameras;
    return task;
}

QJsonArray tasksJson(const QVector<RecordTask> &tasks)
{
    QJsonArray list;
    for (const RecordTask &task : tasks)
        list.append(task.toJson());
    return list;
}

QTableWidget *tableWithColumns(QWidget *parent, int columns)
{
    for (QTableWidget *table : parent->findChildren<QTableWidget *>()) {
        if (table->columnCount() == columns)
            return table;
    }
    return nullptr;
}

// The recording tab's page; its buttons share captions with other pages.
QWidget *recPage(QWidget *dialog)
{
    auto *tabs = dialog->findChild<QTabWidget *>();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QStringLiteral("Сервер записи"))
            return tabs->widget(i);
    }
    return nullptr;
}

QTableWidget *taskTable(QWidget *dialog)
{
    return tableWithColumns(dialog, 8);
}

QTableWidget *volumeTable(QWidget *dialog)
{
    return tableWithColumns(dialog, 7);
}

// Whether a cell's text reads whole on one line in its column.
bool fitsColumn(const QTableWidget &table, int row, int column)
{
    constexpr int kTextMargins = 12; // the item's padding and the view's text margins
    return table.fontMetrics().horizontalAdvance(table.item(row, column)->text()) + kTextMargins <=
           table.columnWidth(column);
}

QLabel *labelStarting(QWidget *parent, const QString &start)
{
    for (QLabel *label : parent->findChildren<QLabel *>()) {
        if (label->text().startsWith(start))
            return label;
    }
    return nullptr;
}

QStringList rowTexts(QTableWidget *table, int row)
{
    QStringList texts;
    for (int column = 0; column < table->columnCount(); ++column)
        texts.append(table->item(row, column)->text());
    return texts;
}

// Answers the next task editor: ticks the first channel of that device and
// saves, or cancels when device is empty.
void answerTaskDialog(const QString &device)
{
    answerNextDialog<RecordTaskDialog>([device](RecordTaskDialog *dialog) {
        if (device.isEmpty()) {
            dialog->reject();
            return;
        }
        auto *tree = dialog->findChild<QTreeWidget *>();
        tree->findItems(device, Qt::MatchExactly).value(0)->child(0)->setCheckState(0, Qt::Checked);
        dialog->accept();
    });
}

} // namespace

class tst_SettingsRecording : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void tasksFromConfiguration();
    void tasksFromRegistryUntilConfiguration();
    void editedListNotReplaced();
    void addCancelEditDelete();
    void toggleWithoutRefill();
    void rowTextsAndTooltips();
    void serviceButton_data();
    void serviceButton();
    void serviceButtonWarnings_data();
    void serviceButtonWarnings();
    void passwordRunning();
    void passwordNotConnected();
    void withoutClient();
    void recordStatus();
    void stateLine();
    void addVolume_data();
    void addVolume();
    void addVolumeRefused_data();
    void addVolumeRefused();
    void reserveAndRemoveByPath();
    void emptyPoolDefaultRow();
    void tablesShowTheirTexts();
    void volumeErrorAfterClose();
    void saveHandsOverTasks();

private:
    RecServer &running(RecServerFixture &f);
    std::unique_ptr<SettingsDialog> open(RecServerFixture &f);

    ScriptedPrompts prompts;
    QTemporaryDir xdg;
};

void tst_SettingsRecording::initTestCase()
{
    RecServerFixture::initApplication();
    // Start at logon is only read, but never from the real home.
    qputenv("XDG_CONFIG_HOME", xdg.path().toUtf8());
    // Drawn as the program draws it: its fonts, style and style sheet.
    Theme::apply(*qobject_cast<QApplication *>(QCoreApplication::instance()));
}

void tst_SettingsRecording::cleanup()
{
    prompts = ScriptedPrompts();
    NetworkFolder::setCheckForTests({});
}

// A client logged in to the fake, its first status and configuration in.
RecServer &tst_SettingsRecording::running(RecServerFixture &f)
{
    f.service.setPassword(kPassword);
    RecServerFixture::storePassword(kPassword);
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("active"));
    f.addProgram();
    if (!f.startService())
        qWarning("the fake service did not start");
    RecServer &client = f.makeClient();
    if (!QTest::qWaitFor([&] { return !client.config.isEmpty() && !client.status.isEmpty(); },
                         kWaitMs))
        qWarning("the client did not come up");
    return client;
}

std::unique_ptr<SettingsDialog> tst_SettingsRecording::open(RecServerFixture &f)
{
    auto dialog =
        std::make_unique<SettingsDialog>(f.store.get(), QStringLiteral("admin"), nullptr, &prompts);
    dialog->showRecordingTab();
    return dialog;
}

void tst_SettingsRecording::tasksFromConfiguration()
{
    RecServerFixture f;
    f.store->setRecordTasks({makeTask("local", "Локальное", {"cam1/1"})});
    f.service.setTasks(tasksJson({makeTask("svc", "Служебное", {"nvr1/2"})}));
    running(f);
    auto dialog = open(f);
    auto *tabs = dialog->findChild<QTabWidget *>();
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QStringLiteral("Сервер записи"));
    QCOMPARE(tabs->tabText(2), QStringLiteral("Сервер записи"));
    QCOMPARE(dialog->recTasks.size(), 1);
    QCOMPARE(dialog->recTasks.first().id, QStringLiteral("svc"));
    QCOMPARE(taskTable(dialog.get())->item(0, 1)->text(), QStringLiteral("Служебное"));
    QVERIFY(!dialog->recTasksEdited);
}

void tst_SettingsRecording::tasksFromRegistryUntilConfiguration()
{
    RecServerFixture f;
    f.store->setRecordTasks({makeTask("local", "Локальное", {"cam1/1"})});
    f.service.setTasks(tasksJson({makeTask("svc", "Служебное", {"nvr1/2"})}));
    RecServer &client = running(f);
    // As before the first configuration reply.
    client.config = QJsonObject();

    auto dialog = open(f);
    QCOMPARE(dialog->recTasks.first().id, QStringLiteral("local"));
    QCOMPARE(taskTable(dialog.get())->item(0, 1)->text(), QStringLiteral("Локальное"));
    // The page asks for the configuration again when it opens.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->recTasks.value(0).id, QStringLiteral("svc"), kWaitMs);
    QCOMPARE(taskTable(dialog.get())->item(0, 1)->text(), QStringLiteral("Служебное"));
    QVERIFY(!dialog->recTasksEdited);
}

void tst_SettingsRecording::editedListNotReplaced()
{
    RecServerFixture f;
    f.service.setTasks(tasksJson({makeTask("svc", "Служебное", {"nvr1/2"})}));
    RecServer &client = running(f);
    auto dialog = open(f);
    QTRY_VERIFY_WITH_TIMEOUT(client.config.value("tasks").toArray().size() == 1, kWaitMs);

    taskTable(dialog.get())->item(0, 0)->setCheckState(Qt::Unchecked);
    QVERIFY(dialog->recTasksEdited);
    f.service.setTasks(tasksJson({makeTask("other", "Другое", {"cam1/1"})}));
    QSignalSpy config(&client, &RecServer::configChanged);
    client.refresh();
    QTRY_VERIFY_WITH_TIMEOUT(config.count() >= 1, kWaitMs);
    QCOMPARE(dialog->recTasks.size(), 1);
    QCOMPARE(dialog->recTasks.first().id, QStringLiteral("svc"));
    QCOMPARE(dialog->recTasks.first().enabled, false);
}

void tst_SettingsRecording::addCancelEditDelete()
{
    RecServerFixture f;
    f.addProgram();
    f.store->setRecordTasks({makeTask("t1", "Первое", {"cam1/1"})});
    auto dialog = open(f);
    QTableWidget *table = taskTable(dialog.get());

    // Cancelled: nothing changes.
    answerTaskDialog(QString());
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить…"))->click();
    QCOMPARE(dialog->recTasks.size(), 1);
    QVERIFY(!dialog->recTasksEdited);

    // A new task: fresh id, 15-minute files, the default name.
    answerTaskDialog(QStringLiteral("Склад"));
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить…"))->click();
    QCOMPARE(dialog->recTasks.size(), 2);
    const RecordTask added = dialog->recTasks.last();
    QCOMPARE(added.id.size(), 13);
    QVERIFY(added.id != dialog->recTasks.first().id);
    QCOMPARE(added.segmentMin, 15);
    QCOMPARE(added.cameras, QVector<QString>({channelId("nvr1", 1)}));
    QCOMPARE(added.name, QStringLiteral("Запись круглосуточно"));
    QVERIFY(dialog->recTasksEdited);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->currentRow(), 1);

    // The check-box column does not open the editor; the name column does.
    auto *watch = answerNextDialog<RecordTaskDialog>([](RecordTaskDialog *d) { d->reject(); });
    emit table->cellDoubleClicked(0, 0);
    QVERIFY(watch->isActive());          // no editor came up
    emit table->cellDoubleClicked(0, 1); // answered by the watch: cancelled
    QCOMPARE(dialog->recTasks.first().name, QStringLiteral("Первое"));

    answerNextDialog<RecordTaskDialog>([](RecordTaskDialog *d) {
        formField<QLineEdit>(d, QStringLiteral("Название:"))->setText(QStringLiteral("Новое имя"));
        d->accept();
    });
    emit table->cellDoubleClicked(0, 3);
    QCOMPARE(dialog->recTasks.first().name, QStringLiteral("Новое имя"));
    QCOMPARE(dialog->recTasks.first().id, QStringLiteral("t1"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Новое имя"));

    // Deletion asks first; No keeps the task.
    table->selectRow(0);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Удалить"))->click();
    QCOMPARE(dialog->recTasks.size(), 2);
    QCOMPARE(prompts.of("confirm").last().title, QStringLiteral("Задания записи"));
    QCOMPARE(prompts.of("confirm").last().text,
             QStringLiteral("Удалить задание «Новое имя»? Уже записанное останется на дисках (до "
                            "перезаписи по кругу)."));
    prompts.confirmations.enqueue(true);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Удалить"))->click();
    QCOMPARE(dialog->recTasks.size(), 1);
    QCOMPARE(dialog->recTasks.first().id, added.id);
    QCOMPARE(table->rowCount(), 1);
}

void tst_SettingsRecording::toggleWithoutRefill()
{
    RecServerFixture f;
    f.addProgram();
    f.store->setRecordTasks({makeTask("t1", "Первое", {"cam1/1"})});
    auto dialog = open(f);
    QTableWidgetItem *box = taskTable(dialog.get())->item(0, 0);
    QVERIFY(box->flags() & Qt::ItemIsUserCheckable);
    QVERIFY(!(box->flags() & Qt::ItemIsEditable));
    QCOMPARE(box->checkState(), Qt::Checked);
    box->setCheckState(Qt::Unchecked);
    QCOMPARE(dialog->recTasks.first().enabled, false);
    QVERIFY(dialog->recTasksEdited);
    QCOMPARE(taskTable(dialog.get())->item(0, 0), box); // not refilled
}

void tst_SettingsRecording::rowTextsAndTooltips()
{
    RecServerFixture f;
    f.addProgram();
    RecordTask motion = makeTask("m", "Движение", {"cam1/1", "gone/3", "nvr1/1"});
    motion.mode = 2;
    motion.preSec = 5;
    motion.postSec = 15;
    motion.quality = 2;
    motion.mainStream = false;
    motion.days = 31;
    motion.from = 22 * 60;
    motion.to = 6 * 60;
    motion.keepDays = 14;
    RecordTask constant = makeTask("c", "Постоянная", {"nvr1/2"});
    f.store->setRecordTasks({motion, constant});
    auto dialog = open(f);
    QTableWidget *table = taskTable(dialog.get());
    QCOMPARE(rowTexts(table, 0),
             QStringList({"", "Движение", "3", "По движению (детектор) (−5/+15 с)", "будни",
                          "22:00 – 06:00", "Сильное сжатие, доп. поток", "14 дн."}));
    QCOMPARE(table->item(0, 2)->toolTip(), QStringLiteral("Вход\n(камера удалена)\nВорота"));
    QCOMPARE(rowTexts(table, 1), QStringList({"", "Постоянная", "1", "Постоянно", "ежедневно",
                                              "круглосуточно", "Как с камеры", "не удалять"}));
    QCOMPARE(table->horizontalHeaderItem(7)->text(), QStringLiteral("Хранить"));
}

void tst_SettingsRecording::serviceButton_data()
{
    QTest::addColumn<QString>("loadState");
    QTest::addColumn<QString>("activeState");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");
    QTest::newRow("not installed") << "not-found"
                                   << "inactive" << true << "Установить службу…";
    QTest::newRow("stopped") << "loaded"
                             << "inactive" << true << "Запустить службу…";
    QTest::newRow("running") << "loaded"
                             << "active" << false << QString();
}

void tst_SettingsRecording::serviceButton()
{
    QFETCH(QString, loadState);
    QFETCH(QString, activeState);
    QFETCH(bool, visible);
    QFETCH(QString, text);

    RecServerFixture f;
    f.addProgram();
    f.setServiceState(loadState, activeState);
    f.makeClient();
    auto dialog = open(f);
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(RecServer::serviceStateAnsweredForTests(), kWaitMs);
    QPushButton *install =
        buttonWithText(recPage(dialog.get()), QStringLiteral("Установить службу…"));
    QPushButton *start = buttonWithText(recPage(dialog.get()), QStringLiteral("Запустить службу…"));
    QPushButton *button = install ? install : start;
    QVERIFY(button);
    QTRY_COMPARE_WITH_TIMEOUT(button->isVisible(), visible, kWaitMs);
    if (visible)
        QTRY_COMPARE_WITH_TIMEOUT(button->text(), text, kWaitMs);
}

void tst_SettingsRecording::serviceButtonWarnings_data()
{
    QTest::addColumn<bool>("decline");
    QTest::addColumn<bool>("warned");
    QTest::newRow("declined") << true << false;
    QTest::newRow("failed") << false << true;
}

void tst_SettingsRecording::serviceButtonWarnings()
{
    QFETCH(bool, decline);
    QFETCH(bool, warned);

    RecServerFixture f;
    RecServer &client = running(f);
    f.addProgram("exit 3\n");
    f.setServiceState(QStringLiteral("loaded"), QStringLiteral("inactive"));
    if (decline)
        f.writeFile(QStringLiteral("pkexec.decline"), "1");
    auto dialog = open(f);
    QPushButton *start = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (start = buttonWithText(recPage(dialog.get()), QStringLiteral("Запустить службу…"))),
        kWaitMs);
    f.service.http().clearLog();
    start->click();
    QVERIFY(f.readFile(QStringLiteral("pkexec.args")).contains("--start"));
    QCOMPARE(prompts.of("warning").size(), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(prompts.of("warning").first().title, QStringLiteral("Служба записи"));
        QCOMPARE(prompts.of("warning").first().text,
                 QStringLiteral("Служба не установлена или не запустилась (код 3)"));
    }
    // The client asks the service again a moment later.
    QTRY_VERIFY_WITH_TIMEOUT(f.service.requestCount("/api/config") >= 1, kWaitMs);
    Q_UNUSED(client)
}

void tst_SettingsRecording::passwordRunning()
{
    RecServerFixture f;
    running(f);
    auto dialog = open(f);
    prompts.texts.enqueue(QStringLiteral("new-secret-1"));
    buttonWithText(recPage(dialog.get()), QStringLiteral("Пароль службы…"))->click();
    QCOMPARE(prompts.of("text").first().title, QStringLiteral("Пароль службы записи"));
    QCOMPARE(prompts.of("text").first().text,
             QStringLiteral("Новый пароль службы (не короче 8 символов):"));
    QVERIFY(prompts.of("text").first().confirm); // masked
    QTRY_COMPARE_WITH_TIMEOUT(f.service.password(), QStringLiteral("new-secret-1"), kWaitMs);
    QCOMPARE(f.service.bodies("/api/password").value(0).value("password").toString(),
             QStringLiteral("new-secret-1"));
    QTRY_COMPARE_WITH_TIMEOUT(RecServerFixture::storedPassword(), QStringLiteral("new-secret-1"),
                              kWaitMs);
    QVERIFY(QSettings().value("recserver/pass").toString().startsWith("enc1:"));

    // A refusal comes back as the service's text.
    f.service.http().script("/api/password", {400}, R"({"error":"Слишком короткий пароль"})");
    prompts.texts.enqueue(QStringLiteral("short"));
    buttonWithText(recPage(dialog.get()), QStringLiteral("Пароль службы…"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.of("warning").size(), 1, kWaitMs);
    QCOMPARE(prompts.of("warning").first().title, QStringLiteral("Служба записи"));
    QCOMPARE(prompts.of("warning").first().text, QStringLiteral("Слишком короткий пароль"));
    QCOMPARE(prompts.of("warning").first().parent, dialog.get());

    // Cancelled or empty: nothing is sent.
    const int sent = f.service.requestCount("/api/password");
    buttonWithText(recPage(dialog.get()), QStringLiteral("Пароль службы…"))->click();
    prompts.texts.enqueue(QString());
    buttonWithText(recPage(dialog.get()), QStringLiteral("Пароль службы…"))->click();
    QCOMPARE(f.service.requestCount("/api/password"), sent);
}

void tst_SettingsRecording::passwordNotConnected()
{
    RecServerFixture f;
    f.service.setPassword(kPassword);
    RecServerFixture::storePassword(QStringLiteral("wrong"));
    f.addProgram();
    QVERIFY(f.startService());
    RecServer &client = f.makeClient();
    QTRY_COMPARE_WITH_TIMEOUT(client.state, int(RecServer::NeedPassword), kWaitMs);
    // The page asks again when it opens; the password may be typed while
    // that attempt, with the old one, is still under way.
    auto dialog = open(f);
    prompts.texts.enqueue(kPassword);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Пароль службы…"))->click();
    QCOMPARE(prompts.of("text").first().text,
             QStringLiteral("Пароль службы записи этого компьютера:"));
    QTRY_COMPARE_WITH_TIMEOUT(client.state, int(RecServer::Running), kWaitMs);
    QCOMPARE(RecServerFixture::storedPassword(), kPassword);
    QVERIFY(QSettings().value("recserver/pass").toString().startsWith("enc1:"));
    QCOMPARE(f.service.requestCount("/api/password"), 0);
}

void tst_SettingsRecording::withoutClient()
{
    RecServerFixture f;
    f.addProgram();
    f.store->setRecordTasks({makeTask("t1", "Первое", {"cam1/1"})});
    auto dialog = open(f);
    QCOMPARE(dialog->recTasks.size(), 1);
    QVERIFY(labelStarting(dialog.get(), QStringLiteral("Служба записи:")) == nullptr);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Пароль службы…"))->click();
    QVERIFY(prompts.shown.isEmpty());
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить диск…"))->click();
    QCOMPARE(prompts.kinds(), QStringList({"warning"}));
    QCOMPARE(volumeTable(dialog.get())->rowCount(), 0);

    // Without the service program the tab is not there at all.
    RecServerFixture bare;
    auto plain = open(bare);
    auto *tabs = plain->findChild<QTabWidget *>();
    for (int i = 0; i < tabs->count(); ++i)
        QVERIFY(tabs->tabText(i) != QStringLiteral("Сервер записи"));
    plain->setRecordStatus({"a"}, {});
    QVERIFY(labelStarting(plain.get(), QStringLiteral("Сейчас")) == nullptr);
}

void tst_SettingsRecording::recordStatus()
{
    RecServerFixture f;
    f.addProgram();
    auto dialog = open(f);
    QVERIFY(labelStarting(dialog.get(), QStringLiteral("Сейчас ничего не пишется.")));
    dialog->setRecordStatus({"Вход", "Ворота", "Касса"}, {"Диск заполнен", "Камера не отвечает"});
    QCOMPARE(labelStarting(dialog.get(), QStringLiteral("Сейчас"))->text(),
             QStringLiteral("Сейчас пишется камер: 3 — Вход, Ворота, Касса\nПроблемы: Диск "
                            "заполнен; Камера не отвечает"));
}

void tst_SettingsRecording::stateLine()
{
    RecServerFixture f;
    running(f);
    auto dialog = open(f);
    QTRY_VERIFY_WITH_TIMEOUT(labelStarting(dialog.get(), QStringLiteral("Служба записи: работает")),
                             kWaitMs);
    QCOMPARE(
        labelStarting(dialog.get(), QStringLiteral("Служба записи:"))->text(),
        QStringLiteral("Служба записи: работает · версия 0.0-fake · данные: /nonexistent/fake"));
}

void tst_SettingsRecording::addVolume_data()
{
    QTest::addColumn<QJsonArray>("pool");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QJsonArray>("sent"); // empty: nothing sent

    const QJsonObject video{{"path", "/mnt/Video"}, {"enabled", true}, {"reserveGb", 10}};
    QTest::newRow("empty pool") << QJsonArray() << "/mnt/Video"
                                << QJsonArray{QJsonObject{{"path", "/srv/rec/records"},
                                                          {"enabled", true},
                                                          {"reserveGb", 10}},
                                              video};
    QTest::newRow("second disk") << QJsonArray{video} << "/mnt/b"
                                 << QJsonArray{video, QJsonObject{{"path", "/mnt/b"},
                                                                  {"enabled", true},
                                                                  {"reserveGb", 10}}};
    QTest::newRow("trailing slash") << QJsonArray{video} << "/mnt/Video/" << QJsonArray();
    QTest::newRow("other case") << QJsonArray{video} << "/mnt/video"
                                << QJsonArray{video, QJsonObject{{"path", "/mnt/video"},
                                                                 {"enabled", true},
                                                                 {"reserveGb", 10}}};
}

void tst_SettingsRecording::addVolume()
{
    QFETCH(QJsonArray, pool);
    QFETCH(QString, chosen);
    QFETCH(QJsonArray, sent);

    RecServerFixture f;
    f.service.setDefaultRecords(QStringLiteral("/srv/rec/records"));
    f.service.setVolumes(pool);
    RecServer &client = running(f);
    auto dialog = open(f);
    QTRY_COMPARE_WITH_TIMEOUT(volumeTable(dialog.get())->rowCount(), qMax(1, int(pool.size())),
                              kWaitMs);
    QSignalSpy config(&client, &RecServer::configChanged);
    prompts.folders.enqueue(chosen);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить диск…"))->click();
    QCOMPARE(prompts.of("folder").first().title,
             QStringLiteral("Папка или корень диска для записи"));
    QVERIFY(prompts.of("warning").isEmpty());
    if (sent.isEmpty()) {
        QTest::qWait(0);
        QCOMPARE(f.service.requestCount("/api/volumes"), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount("/api/volumes"), 1, kWaitMs);
    QCOMPARE(f.service.bodies("/api/volumes").first(), QJsonObject({{"volumes", sent}}));
    // The table follows the service's answer, not the click.
    QTRY_COMPARE_WITH_TIMEOUT(volumeTable(dialog.get())->rowCount(), int(sent.size()), kWaitMs);
    QCOMPARE(volumeTable(dialog.get())->item(int(sent.size()) - 1, 1)->text(),
             QStringLiteral("работает"));
}

void tst_SettingsRecording::addVolumeRefused_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("warning");
    QTest::newRow("not connected")
        << false << false << QStringLiteral("Служба записи не подключена.");
    QTest::newRow("network folder")
        << true << true
        << QStringLiteral("Служба записи работает от имени системы и не видит сетевые диски и "
                          "папки. Выберите локальный диск.");
}

void tst_SettingsRecording::addVolumeRefused()
{
    QFETCH(bool, connected);
    QFETCH(bool, network);
    QFETCH(QString, warning);

    RecServerFixture f;
    if (connected) {
        running(f);
    } else {
        f.addProgram();
        f.makeClient();
    }
    NetworkFolder::setCheckForTests([network](const QString &) { return network; });
    auto dialog = open(f);
    prompts.folders.enqueue(QStringLiteral("/mnt/share"));
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить диск…"))->click();
    QCOMPARE(prompts.of("warning").size(), 1);
    QCOMPARE(prompts.of("warning").first().title, QStringLiteral("Диски записи"));
    QCOMPARE(prompts.of("warning").first().text, warning);
    QCOMPARE(f.service.requestCount("/api/volumes"), 0);
}

void tst_SettingsRecording::reserveAndRemoveByPath()
{
    RecServerFixture f;
    const QJsonObject a{{"path", "/mnt/a"}, {"enabled", true}, {"reserveGb", 10}, {"label", "A"}};
    const QJsonObject b{{"path", "/mnt/b"}, {"enabled", true}, {"reserveGb", 20}};
    f.service.setVolumes({a, b});
    // The status lists the volumes the other way round, one of them broken.
    f.service.setStatusVolumes(
        {QJsonObject{{"path", "/mnt/b/"}, {"state", "readonly"}, {"reserveGb", 20}, {"smart", 1}},
         QJsonObject{{"path", "/mnt/a"}, {"state", "ok"}, {"reserveGb", 10}, {"smart", 0}}});
    running(f);
    auto dialog = open(f);
    QTableWidget *table = volumeTable(dialog.get());
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, kWaitMs);
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("только чтение"));
    QCOMPARE(table->item(0, 1)->foreground().color(), Theme::kDanger);
    QCOMPARE(table->item(0, 6)->foreground().color(), Theme::kDanger);
    QVERIFY(table->item(1, 1)->foreground().color() != Theme::kDanger);

    table->selectRow(0); // /mnt/b
    prompts.numbers.enqueue(55);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Запас места…"))->click();
    const ScriptedPrompts::Shown asked = prompts.of("number").first();
    QCOMPARE(asked.title, QStringLiteral("Запас места"));
    QCOMPARE(asked.text, QStringLiteral("Оставлять свободным на диске, ГБ.\nМеньше — служба "
                                        "удаляет самые старые записи на этом диске:"));
    QCOMPARE(asked.value, 20);
    QCOMPARE(asked.min, 1);
    QCOMPARE(asked.max, 100000);
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount("/api/volumes"), 1, kWaitMs);
    QJsonObject changed = b;
    changed.insert("reserveGb", 55);
    QCOMPARE(f.service.bodies("/api/volumes").first(),
             QJsonObject({{"volumes", QJsonArray{a, changed}}}));

    // Removing the row of /mnt/a removes that entry, whatever its index.
    table->selectRow(1);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Убрать из пула"))->click(); // answered No
    QCOMPARE(prompts.of("confirm").first().text,
             QStringLiteral("Убрать /mnt/a из пула записи?\n\nФайлы на диске не удаляются, но в "
                            "архиве службы их видно не будет, пока диск снова не добавят."));
    QCOMPARE(f.service.requestCount("/api/volumes"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(RecServer::instance()->config.value("volumes").toArray(),
                              (QJsonArray{a, changed}), kWaitMs);
    table->selectRow(1);
    prompts.confirmations.enqueue(true);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Убрать из пула"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount("/api/volumes"), 2, kWaitMs);
    QCOMPARE(f.service.bodies("/api/volumes").last(),
             QJsonObject({{"volumes", QJsonArray{changed}}}));

    // A row whose path matches no entry does nothing.
    f.service.setStatusVolumes({QJsonObject{{"path", "/mnt/zzz"}, {"state", "ok"}}});
    RecServer::instance()->refresh();
    QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 0)->text(), QStringLiteral("/mnt/zzz"), kWaitMs);
    table->selectRow(0);
    prompts.numbers.enqueue(30);
    prompts.confirmations.enqueue(true);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Запас места…"))->click();
    buttonWithText(recPage(dialog.get()), QStringLiteral("Убрать из пула"))->click();
    QCOMPARE(prompts.of("number").size(), 1);
    QCOMPARE(f.service.requestCount("/api/volumes"), 2);
}

void tst_SettingsRecording::emptyPoolDefaultRow()
{
    RecServerFixture f;
    f.service.setDefaultRecords(QStringLiteral("/srv/rec/records"));
    f.service.setBytesPerDay(0);
    running(f);
    auto dialog = open(f);
    QTableWidget *table = volumeTable(dialog.get());
    QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, kWaitMs);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("/srv/rec/records (по умолчанию)"));
    QVERIFY(labelStarting(dialog.get(), QStringLiteral("Диски не выбраны — запись идёт")));

    // The default row cannot be removed; its reserve goes to the default entry.
    table->selectRow(0);
    prompts.confirmations.enqueue(true);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Убрать из пула"))->click();
    QVERIFY(prompts.of("confirm").isEmpty());
    prompts.numbers.enqueue(15);
    buttonWithText(recPage(dialog.get()), QStringLiteral("Запас места…"))->click();
    QCOMPARE(prompts.of("number").first().value, 10);
    QTRY_COMPARE_WITH_TIMEOUT(f.service.requestCount("/api/volumes"), 1, kWaitMs);
    QCOMPARE(f.service.bodies("/api/volumes").first(),
             QJsonObject({{"volumes", QJsonArray{QJsonObject{{"path", "/srv/rec/records"},
                                                             {"enabled", true},
                                                             {"reserveGb", 15}}}}}));
}

// The page at the window's own size: the default folder's whole name, the
// task's whole time, and room for a few tasks rather than one row.
void tst_SettingsRecording::tablesShowTheirTexts()
{
    RecServerFixture f;
    RecordTask task = makeTask("night", "Ночь", {"cam1/1"});
    task.from = 22 * 60;
    task.to = 6 * 60;
    f.service.setTasks(tasksJson({task}));
    running(f);
    auto dialog = open(f);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QTableWidget *volumes = volumeTable(dialog.get());
    QTRY_COMPARE_WITH_TIMEOUT(volumes->rowCount(), 1, kWaitMs);
    QTableWidget *tasks = taskTable(dialog.get());
    QCOMPARE(tasks->rowCount(), 1);

    const struct {
        QTableWidget *table;
        int column;
    } cells[] = {{volumes, 0}, {volumes, 6}, {tasks, 5}};
    for (const auto &cell : cells) {
        const QString text = cell.table->item(0, cell.column)->text();
        QVERIFY2(fitsColumn(*cell.table, 0, cell.column), qPrintable(text));
    }
    QCOMPARE(volumes->item(0, 0)->text(), QStringLiteral("/nonexistent/records (по умолчанию)"));
    QCOMPARE(tasks->item(0, 5)->text(), QStringLiteral("22:00 – 06:00"));
    constexpr int kTaskRowsShown = 3;
    QVERIFY2(tasks->viewport()->height() >= kTaskRowsShown * tasks->rowHeight(0),
             qPrintable(QString::number(tasks->viewport()->height())));
}

void tst_SettingsRecording::volumeErrorAfterClose()
{
    RecServerFixture f;
    running(f);
    auto dialog = open(f);
    f.service.http().script("/api/volumes", {500}, R"({"error":"Диск недоступен"})");
    prompts.folders.enqueue(QStringLiteral("/mnt/x"));
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить диск…"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(prompts.of("warning").size(), 1, kWaitMs);
    QCOMPARE(prompts.of("warning").first().title, QStringLiteral("Диски записи"));
    QCOMPARE(prompts.of("warning").first().text, QStringLiteral("Диск недоступен"));
    QCOMPARE(prompts.of("warning").first().parent, dialog.get());

    // The answer comes after the window closed: a warning without parent.
    f.service.http().setDelay("/api/volumes", 300);
    f.service.http().script("/api/volumes", {500}, R"({"error":"Служба занята"})");
    prompts.folders.enqueue(QStringLiteral("/mnt/y"));
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить диск…"))->click();
    dialog.reset();
    QString text;
    bool orphan = false;
    QTimer *watch = answerNextDialog<QMessageBox>([&](QMessageBox *box) {
        text = box->text();
        orphan = box->parentWidget() == nullptr;
        box->accept();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kWaitMs);
    Q_UNUSED(watch)
    QCOMPARE(text, QStringLiteral("Служба занята"));
    QVERIFY(orphan);
    QCOMPARE(prompts.of("warning").size(), 1);
}

void tst_SettingsRecording::saveHandsOverTasks()
{
    RecServerFixture f;
    // The monitors page wants a view for the main screen before it saves.
    f.store->addView(QStringLiteral("Вид 1"), QStringLiteral("2x2"));
    f.store->currentView = f.store->views.first().id;
    running(f);
    {
        auto dialog = open(f);
        answerTaskDialog(QStringLiteral("Склад"));
        buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить…"))->click();
        buttonWithText(dialog.get(), QStringLiteral("Сохранить"))->click();
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
    }
    QTRY_COMPARE_WITH_TIMEOUT(f.service.tasks().size(), 1, kWaitMs);
    QCOMPARE(f.service.tasks().first().toObject().value("cameras").toArray(),
             QJsonArray({"nvr1/1"}));
    QVERIFY(f.store->recordTasks.isEmpty());

    // With the service gone the tasks wait in the registry, with a notice.
    f.service.setAnswering(false);
    RecServer::instance()->setState(RecServer::NotResponding);
    auto dialog = open(f);
    answerTaskDialog(QStringLiteral("Вход"));
    buttonWithText(recPage(dialog.get()), QStringLiteral("Добавить…"))->click();
    buttonWithText(dialog.get(), QStringLiteral("Сохранить"))->click();
    QCOMPARE(f.store->recordTasks.size(), dialog->recTasks.size());
    QCOMPARE(prompts.of("warning").last().title, QStringLiteral("Задания записи"));
}

QTEST_MAIN(tst_SettingsRecording)
#include "tst_SettingsRecording.moc"
