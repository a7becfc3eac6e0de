// The recording-task editor: its start from a task, the folded values, the
// camera tree, the estimate, the checks of "Сохранить" and the list texts.

#include "archive/ExportJob.h"
#include "archive/RecordTaskDialog.h"
#include "common/ConfigDir.h"
#include "common/WidgetLookup.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

struct Shown {
    QString title;
    QString text;
};

QTimeEdit *timeEdit(QWidget *dialog, int index)
{
    return dialog->findChildren<QTimeEdit *>().value(index);
}

QToolButton *toolButton(QWidget *dialog, const QString &text)
{
    return buttonWithText<QToolButton>(dialog, text);
}

QLabel *estimateLabel(QWidget *dialog)
{
    for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (label->text().startsWith(QStringLiteral("Выбрано камер:")))
            return label;
    }
    return nullptr;
}

QTreeWidgetItem *deviceItem(QTreeWidget *tree, const QString &name)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(name, Qt::MatchExactly);
    return found.value(0);
}

} // namespace

class tst_RecordTaskDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void newTaskAllDay();
    void midnightEnd_data();
    void midnightEnd();
    void foldedValues();
    void tree();
    void acceptChecks_data();
    void acceptChecks();
    void defaultName();
    void estimate_data();
    void estimate();
    void modeSwitch();
    void timeLabelsReadWithTheirFields_data();
    void timeLabelsReadWithTheirFields();
    void listTexts_data();
    void listTexts();

private:
    std::unique_ptr<RecordTaskDialog> open(const RecordTask &task);
    void checkChannels(RecordTaskDialog *dialog, const QString &device, int count);

    QTemporaryDir dir;
    std::unique_ptr<DeviceStore> store;
    QVector<Shown> warnings;
};

void tst_RecordTaskDialog::initTestCase()
{
    startAs(QStringLiteral("Vistora"));
    useConfigDir(dir.path());
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

void tst_RecordTaskDialog::init()
{
    warnings.clear();
    store = std::make_unique<DeviceStore>();
    DeviceInfo big;
    big.id = QStringLiteral("nvr20");
    big.name = QStringLiteral("Регистратор");
    big.host = QStringLiteral("127.0.0.31");
    big.channels = 20;
    store->addDevice(big);
    DeviceInfo four;
    four.id = QStringLiteral("dvr4");
    four.name = QStringLiteral("Склад");
    four.host = QStringLiteral("127.0.0.32");
    four.channels = 4;
    store->addDevice(four);
    DeviceInfo idle;
    idle.id = QStringLiteral("cam1");
    idle.name = QStringLiteral("Вход");
    idle.host = QStringLiteral("127.0.0.33");
    store->addDevice(idle);
}

std::unique_ptr<RecordTaskDialog> tst_RecordTaskDialog::open(const RecordTask &task)
{
    auto dialog = std::make_unique<RecordTaskDialog>(
        store.get(), task, nullptr, [this](const QString &title, const QString &text) {
            warnings.append({title, text});
        });
    // The queued mode update runs on the first turn of the event loop.
    QCoreApplication::processEvents();
    return dialog;
}

void tst_RecordTaskDialog::checkChannels(RecordTaskDialog *dialog, const QString &device, int count)
{
    QTreeWidgetItem *top = deviceItem(dialog->findChild<QTreeWidget *>(), device);
    QVERIFY(top);
    for (int i = 0; i < count; ++i)
        top->child(i)->setCheckState(0, Qt::Checked);
}

void tst_RecordTaskDialog::newTaskAllDay()
{
    RecordTask task;
    auto dialog = open(task);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Новое задание записи"));
    QVERIFY(buttonWithText<QCheckBox>(dialog.get(), QStringLiteral("Круглосуточно"))->isChecked());
    QCOMPARE(timeEdit(dialog.get(), 0)->time(), QTime(8, 0));
    QCOMPARE(timeEdit(dialog.get(), 1)->time(), QTime(20, 0));
    QVERIFY(!timeEdit(dialog.get(), 0)->isEnabled());
    QVERIFY(!timeEdit(dialog.get(), 1)->isEnabled());
    for (const char *day : {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"})
        QVERIFY(toolButton(dialog.get(), QString::fromUtf8(day))->isChecked());

    toolButton(dialog.get(), QStringLiteral("будни"))->click();
    QVERIFY(toolButton(dialog.get(), QStringLiteral("Пт"))->isChecked());
    QVERIFY(!toolButton(dialog.get(), QStringLiteral("Сб"))->isChecked());
    toolButton(dialog.get(), QStringLiteral("выходные"))->click();
    QVERIFY(!toolButton(dialog.get(), QStringLiteral("Пн"))->isChecked());
    QVERIFY(toolButton(dialog.get(), QStringLiteral("Вс"))->isChecked());

    // Unticking "Круглосуточно" offers the day window shown.
    buttonWithText<QCheckBox>(dialog.get(), QStringLiteral("Круглосуточно"))->setChecked(false);
    QVERIFY(timeEdit(dialog.get(), 0)->isEnabled());
    checkChannels(dialog.get(), QStringLiteral("Склад"), 1);
    dialog->accept();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->task.from, 8 * 60);
    QCOMPARE(dialog->task.to, 20 * 60);
    QCOMPARE(dialog->task.days, 96);
}

void tst_RecordTaskDialog::midnightEnd_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QTime>("setEnd"); // invalid: left as shown
    QTest::addColumn<QTime>("shownEnd");
    QTest::addColumn<int>("savedTo");

    QTest::newRow("24:00 kept") << 600 << 1440 << QTime() << QTime(23, 59) << 1440;
    QTest::newRow("24:00 moved") << 600 << 1440 << QTime(22, 0) << QTime(23, 59) << 1320;
    QTest::newRow("23:59 chosen") << 600 << 1200 << QTime(23, 59) << QTime(20, 0) << 1439;
}

void tst_RecordTaskDialog::midnightEnd()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QTime, setEnd);
    QFETCH(QTime, shownEnd);
    QFETCH(int, savedTo);

    RecordTask task;
    task.name = QStringLiteral("Дневная");
    task.from = from;
    task.to = to;
    task.cameras = {channelId(QStringLiteral("dvr4"), 1)};
    auto dialog = open(task);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Задание записи — Дневная"));
    QVERIFY(!buttonWithText<QCheckBox>(dialog.get(), QStringLiteral("Круглосуточно"))->isChecked());
    QCOMPARE(timeEdit(dialog.get(), 0)->time(), QTime(10, 0));
    QCOMPARE(timeEdit(dialog.get(), 1)->time(), shownEnd);
    if (setEnd.isValid())
        timeEdit(dialog.get(), 1)->setTime(setEnd);
    dialog->accept();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    QCOMPARE(dialog->task.from, 600);
    QCOMPARE(dialog->task.to, savedTo);
}

void tst_RecordTaskDialog::foldedValues()
{
    RecordTask task;
    task.cameras = {channelId(QStringLiteral("dvr4"), 2)};
    task.keepDays = 45;
    task.segmentMin = 5;
    task.mode = 7;
    task.quality = 9;
    task.preSec = 99;
    task.postSec = 0;
    task.sensitivity = 42;
    task.id = QStringLiteral("abc");
    task.enabled = false;
    auto dialog = open(task);

    auto *keep = formField<QComboBox>(dialog.get(), QStringLiteral("Хранить:"));
    QCOMPARE(keep->count(), 9);
    QCOMPARE(keep->currentIndex(), 8);
    QCOMPARE(keep->currentText(), QStringLiteral("45 дн."));
    QCOMPARE(formField<QComboBox>(dialog.get(), QStringLiteral("Длина файла:"))->currentText(),
             QStringLiteral("30 мин"));
    QCOMPARE(formField<QComboBox>(dialog.get(), QStringLiteral("Режим:"))->currentIndex(), 0);
    QCOMPARE(formField<QComboBox>(dialog.get(), QStringLiteral("Сжатие:"))->currentIndex(), 3);

    dialog->accept();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    const RecordTask &out = dialog->task;
    QCOMPARE(out.keepDays, 45);
    QCOMPARE(out.segmentMin, 30);
    QCOMPARE(out.mode, 0);
    QCOMPARE(out.quality, 3);
    QCOMPARE(out.preSec, 30);
    QCOMPARE(out.postSec, 1);
    QCOMPARE(out.sensitivity, 10);
    QCOMPARE(out.id, QStringLiteral("abc"));
    QCOMPARE(out.enabled, false);
}

void tst_RecordTaskDialog::tree()
{
    RecordTask task;
    task.cameras = {channelId(QStringLiteral("dvr4"), 3), channelId(QStringLiteral("gone"), 1),
                    channelId(QStringLiteral("nvr20"), 5), channelId(QStringLiteral("dvr4"), 1)};
    auto dialog = open(task);
    auto *tree = dialog->findChild<QTreeWidget *>();
    QCOMPARE(tree->topLevelItemCount(), 3);
    QTreeWidgetItem *big = deviceItem(tree, QStringLiteral("Регистратор"));
    QTreeWidgetItem *four = deviceItem(tree, QStringLiteral("Склад"));
    QTreeWidgetItem *idle = deviceItem(tree, QStringLiteral("Вход"));
    QCOMPARE(tree->indexOfTopLevelItem(big), 0); // registry order
    QCOMPARE(big->childCount(), 20);
    QVERIFY(!big->isExpanded());
    QCOMPARE(big->checkState(0), Qt::PartiallyChecked);
    QVERIFY(four->isExpanded());
    QCOMPARE(four->checkState(0), Qt::PartiallyChecked);
    QVERIFY(!idle->isExpanded());
    QCOMPARE(idle->checkState(0), Qt::Unchecked);
    QCOMPARE(four->child(2)->data(0, Qt::UserRole).toString(),
             channelId(QStringLiteral("dvr4"), 3));

    // The deleted channel drops out; the rest come in tree order.
    dialog->accept();
    QCOMPARE(dialog->task.cameras, QVector<QString>({channelId(QStringLiteral("nvr20"), 5),
                                                     channelId(QStringLiteral("dvr4"), 1),
                                                     channelId(QStringLiteral("dvr4"), 3)}));

    buttonWithText(dialog.get(), QStringLiteral("Все"))->click();
    QCOMPARE(four->child(1)->checkState(0), Qt::Checked);
    QCOMPARE(big->checkState(0), Qt::Checked);
    QVERIFY(estimateLabel(dialog.get())->text().startsWith(QStringLiteral("Выбрано камер: 25.")));
    buttonWithText(dialog.get(), QStringLiteral("Снять все"))->click();
    QCOMPARE(big->child(4)->checkState(0), Qt::Unchecked);
    QVERIFY(estimateLabel(dialog.get())->text().startsWith(QStringLiteral("Выбрано камер: 0.")));
}

void tst_RecordTaskDialog::acceptChecks_data()
{
    QTest::addColumn<bool>("camera");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("warning");

    QTest::newRow("no camera") << false << 127 << 0 << 1440
                               << QStringLiteral("Отметьте хотя бы одну камеру.");
    QTest::newRow("no day") << true << 0 << 0 << 1440
                            << QStringLiteral("Выберите хотя бы один день недели.");
    QTest::newRow("same time") << true << 127 << 600 << 700
                               << QStringLiteral("Время начала и конца совпадает. Для записи весь "
                                                 "день отметьте «Круглосуточно».");
    QTest::newRow("fine") << true << 1 << 600 << 700 << QString();
}

void tst_RecordTaskDialog::acceptChecks()
{
    QFETCH(bool, camera);
    QFETCH(int, days);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, warning);

    RecordTask task;
    task.name = QStringLiteral("Ночь");
    task.days = days;
    task.from = from;
    task.to = to;
    if (camera)
        task.cameras = {channelId(QStringLiteral("cam1"), 1)};
    auto dialog = open(task);
    if (!warning.isEmpty() && from != 0)
        timeEdit(dialog.get(), 1)->setTime(timeEdit(dialog.get(), 0)->time());
    dialog->accept();
    if (warning.isEmpty()) {
        QVERIFY(warnings.isEmpty());
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        return;
    }
    QCOMPARE(warnings.size(), 1);
    QCOMPARE(warnings.first().title, QStringLiteral("Задание записи — Ночь"));
    QCOMPARE(warnings.first().text, warning);
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
}

void tst_RecordTaskDialog::defaultName()
{
    RecordTask task;
    task.cameras = {channelId(QStringLiteral("cam1"), 1)};
    task.from = 8 * 60;
    task.to = 20 * 60;
    auto dialog = open(task);
    formField<QLineEdit>(dialog.get(), QStringLiteral("Название:"))->setText(QStringLiteral("  "));
    dialog->accept();
    QCOMPARE(dialog->task.name, QStringLiteral("Запись 08:00 – 20:00"));

    RecordTask allDay;
    allDay.cameras = task.cameras;
    auto second = open(allDay);
    second->accept();
    QCOMPARE(second->task.name, QStringLiteral("Запись круглосуточно"));
}

void tst_RecordTaskDialog::estimate_data()
{
    QTest::addColumn<int>("cameras");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("mainStream");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("text");

    QTest::newRow("nothing") << 0 << 0 << 1440 << 0 << 127 << true << 0
                             << QStringLiteral("Выбрано камер: 0. Примерно 0,0 ГБ в сутки записи "
                                               "(оценка: зависит от камер и сцены).");
    QTest::newRow("night") << 2 << 22 * 60 << 6 * 60 << 0 << 127 << true << 0
                           << QStringLiteral("Выбрано камер: 2. Примерно 29 ГБ в сутки записи "
                                             "(оценка: зависит от камер и сцены).");
    QTest::newRow("night 30 days")
        << 2 << 22 * 60 << 6 * 60 << 30 << 127 << true << 0
        << QStringLiteral("Выбрано камер: 2. Примерно 29 ГБ в сутки записи, за 30 дн. хранения — "
                          "до 864 ГБ (оценка: зависит от камер и сцены).");
    QTest::newRow("14 cameras") << 14 << 22 * 60 << 6 * 60 << 30 << 127 << true << 0
                                << QStringLiteral("Выбрано камер: 14. Примерно 202 ГБ в сутки "
                                                  "записи, за 30 дн. хранения — до 6,0 ТБ "
                                                  "(оценка: зависит от камер и сцены).");
    // 24 h × 0.2 × 1 = 4.8 per day; 4.8 × 7 × 2 / 7 = 9.6 over two days.
    QTest::newRow("sub stream weekend")
        << 1 << 0 << 1440 << 7 << 96 << false << 0
        << QStringLiteral("Выбрано камер: 1. Примерно 4,8 ГБ в сутки записи, за 7 дн. хранения — "
                          "до 9,6 ГБ (оценка: зависит от камер и сцены).");
}

void tst_RecordTaskDialog::estimate()
{
    QFETCH(int, cameras);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, keep);
    QFETCH(int, days);
    QFETCH(bool, mainStream);
    QFETCH(int, quality);
    QFETCH(QString, text);

    RecordTask task;
    task.from = from;
    task.to = to;
    task.keepDays = keep;
    task.days = days;
    task.mainStream = mainStream;
    task.quality = quality;
    for (int ch = 1; ch <= cameras; ++ch)
        task.cameras.append(channelId(QStringLiteral("nvr20"), ch));
    auto dialog = open(task);
    QCOMPARE(estimateLabel(dialog.get())->text(), text);
}

void tst_RecordTaskDialog::modeSwitch()
{
    RecordTask task;
    task.quality = 2;
    task.cameras = {channelId(QStringLiteral("cam1"), 1)};
    auto dialog = open(task);
    auto *mode = formField<QComboBox>(dialog.get(), QStringLiteral("Режим:"));
    auto *quality = formField<QComboBox>(dialog.get(), QStringLiteral("Сжатие:"));
    auto *slider = dialog->findChild<QSlider *>();
    QWidget *panel = slider->parentWidget();
    QVERIFY(panel->isHidden());
    QVERIFY(quality->isEnabled());
    const QString encoders = ExportJob::encoderSummary();
    QVERIFY(estimateLabel(dialog.get())
                ->text()
                .endsWith(QStringLiteral("Кодеры: %1.")
                              .arg(encoders.isEmpty() ? QStringLiteral("не найдены") : encoders)));

    mode->setCurrentIndex(mode->findData(1));
    QVERIFY(!panel->isHidden());
    QVERIFY(!slider->isEnabled());
    QCOMPARE(quality->currentIndex(), 0);
    QVERIFY(!quality->isEnabled());
    QVERIFY(estimateLabel(dialog.get())
                ->text()
                .endsWith(QStringLiteral("\nЭто при постоянной записи; по движению — меньше, в "
                                         "зависимости от того, как часто в кадре движение.")));

    mode->setCurrentIndex(mode->findData(2));
    QVERIFY(slider->isEnabled());
    mode->setCurrentIndex(mode->findData(3));
    QVERIFY(slider->isEnabled());

    mode->setCurrentIndex(mode->findData(0));
    QVERIFY(panel->isHidden());
    QVERIFY(quality->isEnabled());
    QCOMPARE(quality->currentIndex(), 0); // the former level is not restored
}

void tst_RecordTaskDialog::timeLabelsReadWithTheirFields_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fromField"); // the field it names: the start, else the end
    QTest::newRow("с") << QStringLiteral("с") << true;
    QTest::newRow("до") << QStringLiteral("до") << false;
}

// "с [20:00] до [08:00]": each label keeps apart from what stands before it
// and sits close to the time it names.
void tst_RecordTaskDialog::timeLabelsReadWithTheirFields()
{
    QFETCH(QString, text);
    QFETCH(bool, fromField);
    RecordTask task;
    task.from = 20 * 60;
    task.to = 8 * 60;
    auto dialog = open(task);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    const QLabel *label = nullptr;
    for (const QLabel *candidate : dialog->findChildren<QLabel *>()) {
        if (candidate->text() == text)
            label = candidate;
    }
    QVERIFY(label);
    const QList<QTimeEdit *> times = dialog->findChildren<QTimeEdit *>();
    QCOMPARE(times.size(), 2); // from, to
    const QCheckBox *allDay = nullptr;
    for (const QCheckBox *box : dialog->findChildren<QCheckBox *>()) {
        if (box->text() == QStringLiteral("Круглосуточно"))
            allDay = box;
    }
    QVERIFY(allDay);
    const QWidget *before = fromField ? static_cast<const QWidget *>(allDay) : times.at(0);
    const QWidget *named = times.at(fromField ? 0 : 1);
    const int gapBefore = label->geometry().left() - before->geometry().right();
    const int gapAfter = named->geometry().left() - label->geometry().left() -
                         label->fontMetrics().horizontalAdvance(text);
    constexpr int kLeastGap = 10;
    QVERIFY2(gapBefore >= kLeastGap && gapAfter > 0 && gapAfter < gapBefore,
             qPrintable(QStringLiteral("%1 px before, %2 px after").arg(gapBefore).arg(gapAfter)));
}

void tst_RecordTaskDialog::listTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const auto window = [](int from, int to) {
        RecordTask task;
        task.from = from;
        task.to = to;
        return RecordTaskDialog::timeText(task);
    };
    const auto mode = [](int value) {
        RecordTask task;
        task.mode = value;
        return RecordTaskDialog::modeText(task);
    };
    QTest::newRow("days 127") << RecordTaskDialog::daysText(127) << QStringLiteral("ежедневно");
    QTest::newRow("days 255") << RecordTaskDialog::daysText(255) << QStringLiteral("ежедневно");
    QTest::newRow("days 31") << RecordTaskDialog::daysText(31) << QStringLiteral("будни");
    QTest::newRow("days 96") << RecordTaskDialog::daysText(96) << QStringLiteral("выходные");
    QTest::newRow("days 21") << RecordTaskDialog::daysText(21) << QStringLiteral("Пн, Ср, Пт");
    QTest::newRow("days 0") << RecordTaskDialog::daysText(0) << QStringLiteral("нет дней");
    QTest::newRow("days 128") << RecordTaskDialog::daysText(128) << QStringLiteral("нет дней");
    QTest::newRow("time equal") << window(300, 300) << QStringLiteral("круглосуточно");
    QTest::newRow("time full") << window(0, 1440) << QStringLiteral("круглосуточно");
    QTest::newRow("time night") << window(1320, 360) << QStringLiteral("22:00 – 06:00");
    QTest::newRow("time midnight") << window(600, 1440) << QStringLiteral("10:00 – 24:00");
    QTest::newRow("time last minute") << window(0, 1439) << QStringLiteral("00:00 – 23:59");
    QTest::newRow("mode 0") << mode(0) << QStringLiteral("Постоянно");
    QTest::newRow("mode 1") << mode(1) << QStringLiteral("По движению (камера)");
    QTest::newRow("mode 2") << mode(2) << QStringLiteral("По движению (детектор)");
    QTest::newRow("mode 3") << mode(3) << QStringLiteral("По движению (камера + детектор)");
    QTest::newRow("mode 7") << mode(7) << QStringLiteral("Постоянно");
    QTest::newRow("quality 0") << RecordTaskDialog::qualityText(0)
                               << QStringLiteral("Как с камеры");
    QTest::newRow("quality 1") << RecordTaskDialog::qualityText(1)
                               << QStringLiteral("Хорошее сжатие");
    QTest::newRow("quality 2") << RecordTaskDialog::qualityText(2)
                               << QStringLiteral("Сильное сжатие");
    QTest::newRow("quality 3") << RecordTaskDialog::qualityText(3)
                               << QStringLiteral("Максимальное сжатие");
    QTest::newRow("quality 9") << RecordTaskDialog::qualityText(9)
                               << QStringLiteral("Как с камеры");
    QTest::newRow("keep -3") << RecordTaskDialog::keepText(-3) << QStringLiteral("не удалять");
    QTest::newRow("keep 0") << RecordTaskDialog::keepText(0) << QStringLiteral("не удалять");
    QTest::newRow("keep 14") << RecordTaskDialog::keepText(14) << QStringLiteral("14 дн.");
}

void tst_RecordTaskDialog::listTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
}

QTEST_MAIN(tst_RecordTaskDialog)
#include "tst_RecordTaskDialog.moc"
