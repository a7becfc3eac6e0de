// The recording-task editor and the list texts of a task.

#include "archive/RecordTaskDialog.h"

#include "archive/ExportJob.h"
#include "core/Channel.h"
#include "core/DeviceStore.h"
#include "core/NumberText.h"
#include "core/SmallDialogs.h"
#include "core/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStringList>
#include <QTime>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char *const kDayShort[7] = {"Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"};

constexpr int kWidth = 820;
constexpr int kHeight = 640;
constexpr int kTreeMinWidth = 300;
constexpr int kIconSize = 20;
constexpr int kExpandMaxChannels = 16;
constexpr int kDayButtonWidth = 38;
constexpr int kDayButtonHeight = 28;
constexpr int kLabelGap = 6;  // a row's label and its field
constexpr int kFieldGap = 16; // a row's field and the next label
constexpr int kMinutesPerDay = 1440;
constexpr int kLastMinute = kMinutesPerDay - 1;
constexpr int kAllDays = 127;
constexpr int kWeekdays = 31;
constexpr int kWeekend = 96;
constexpr int kDefaultSegmentMin = 30;
constexpr int kMaxQuality = 3;
const QTime kAllDayFrom(8, 0);
const QTime kAllDayTo(20, 0);
const QString kTimeFormat = QStringLiteral("HH:mm");

// Gigabytes per hour and camera, by compression level: main, sub stream.
constexpr double kGbPerHour[4][2] = {{1.8, 0.2}, {1.4, 0.35}, {0.38, 0.27}, {0.17, 0.17}};

QString dayShort(int day)
{
    return QString::fromUtf8(kDayShort[day]);
}

// Minutes after midnight as "HH:mm"; the end of the day as "24:00".
QString minutesText(int minutes)
{
    if (minutes >= kMinutesPerDay)
        return QStringLiteral("24:00");
    return QTime(0, 0).addSecs(minutes * 60).toString(kTimeFormat);
}

int minutesOf(const QTime &time)
{
    return time.hour() * 60 + time.minute();
}

bool isAllDay(int from, int to)
{
    return from == to || (from == 0 && to > kLastMinute);
}

// A size in gigabytes, with the decimal comma whatever the locale.
QString gbText(double gb)
{
    if (gb >= 1000)
        return QStringLiteral("%1 ТБ").arg(NumberText::fixed(gb / 1000, 1));
    if (gb >= 10)
        return QStringLiteral("%1 ГБ").arg(NumberText::fixed(gb, 0));
    return QStringLiteral("%1 ГБ").arg(NumberText::fixed(gb, 1));
}

QFormLayout *newForm()
{
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return form;
}

QLabel *hintLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("Hint"));
    label->setWordWrap(true);
    return label;
}

} // namespace

RecordTaskDialog::RecordTaskDialog(DeviceStore *store, const RecordTask &task, QWidget *parent,
                                   Warn warn)
    : QDialog(parent), task(task), warn(std::move(warn))
{
    setWindowTitle(task.name.isEmpty() ? tr("Новое задание записи")
                                       : tr("Задание записи — %1").arg(task.name));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(kWidth, kHeight);

    auto *layout = new QHBoxLayout(this);
    layout->addWidget(buildCameras(store), 1);
    layout->addWidget(buildSettings(), 1);

    updateEstimate();
    // The motion panel is hidden once the dialog runs, not while it is built.
    QTimer::singleShot(0, this, &RecordTaskDialog::updateMode);
}

QWidget *RecordTaskDialog::buildCameras(DeviceStore *store)
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(tr("Камеры"), column);
    title->setObjectName(QStringLiteral("SectionTitle"));
    layout->addWidget(title);

    tree = new QTreeWidget(column);
    tree->setHeaderHidden(true);
    tree->setMinimumWidth(kTreeMinWidth);
    const QSet<QString> chosen(task.cameras.cbegin(), task.cameras.cend());
    for (const DeviceInfo &device : store->devices) {
        auto *top = new QTreeWidgetItem(tree);
        top->setText(0, device.name.isEmpty() ? device.host : device.name);
        top->setIcon(
            0, Theme::icon(device.channels <= 1 ? QStringLiteral("camera") : QStringLiteral("dvr"),
                           Theme::kText, kIconSize));
        top->setFlags(top->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        bool anyChecked = false;
        for (int ch = device.firstChannel; ch < device.firstChannel + device.channels; ++ch) {
            const QString id = channelId(device.id, ch);
            auto *item = new QTreeWidgetItem(top);
            item->setText(0, channelName(device, ch));
            item->setData(0, Qt::UserRole, id);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            const bool checked = chosen.contains(id);
            anyChecked = anyChecked || checked;
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
        if (device.channels <= 0)
            top->setCheckState(0, Qt::Unchecked);
        top->setExpanded(anyChecked && device.channels <= kExpandMaxChannels);
    }
    connect(tree, &QTreeWidget::itemChanged, this, &RecordTaskDialog::updateEstimate);
    layout->addWidget(tree, 1);

    auto *buttons = new QHBoxLayout;
    auto *all = new QPushButton(tr("Все"), column);
    auto *none = new QPushButton(tr("Снять все"), column);
    const auto checkAll = [this](Qt::CheckState state) {
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            tree->topLevelItem(i)->setCheckState(0, state);
    };
    connect(all, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Checked); });
    connect(none, &QPushButton::clicked, this, [checkAll] { checkAll(Qt::Unchecked); });
    buttons->addWidget(all);
    buttons->addWidget(none);
    buttons->addStretch();
    layout->addLayout(buttons);
    return column;
}

QWidget *RecordTaskDialog::buildSettings()
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    QFormLayout *form = newForm();
    form->setVerticalSpacing(10);

    nameEdit = new QLineEdit(task.name, column);
    nameEdit->setPlaceholderText(tr("Например: «Ночная запись»"));
    form->addRow(tr("Название:"), nameEdit);

    auto *days = new QHBoxLayout;
    days->setSpacing(4);
    for (int i = 0; i < 7; ++i) {
        dayButtons[i] = new QToolButton(column);
        dayButtons[i]->setText(dayShort(i));
        dayButtons[i]->setCheckable(true);
        dayButtons[i]->setFixedSize(kDayButtonWidth, kDayButtonHeight);
        dayButtons[i]->setChecked(task.days & (1 << i));
        connect(dayButtons[i], &QToolButton::toggled, this, &RecordTaskDialog::updateEstimate);
        days->addWidget(dayButtons[i]);
    }
    days->addSpacing(8);
    const QPair<QString, int> presets[] = {
        {tr("все"), kAllDays}, {tr("будни"), kWeekdays}, {tr("выходные"), kWeekend}};
    for (const auto &preset : presets) {
        auto *button = new QToolButton(column);
        button->setText(preset.first);
        button->setAutoRaise(true);
        const int mask = preset.second;
        connect(button, &QToolButton::clicked, this, [this, mask] { setDays(mask); });
        days->addWidget(button);
    }
    days->addStretch();
    form->addRow(tr("Дни:"), days);

    auto *time = new QHBoxLayout;
    time->setSpacing(kLabelGap);
    allDayBox = new QCheckBox(tr("Круглосуточно"), column);
    fromEdit = new QTimeEdit(column);
    toEdit = new QTimeEdit(column);
    fromEdit->setDisplayFormat(kTimeFormat);
    toEdit->setDisplayFormat(kTimeFormat);
    time->addWidget(allDayBox);
    time->addSpacing(12);
    time->addWidget(new QLabel(tr("с"), column));
    time->addWidget(fromEdit);
    time->addSpacing(kFieldGap - kLabelGap);
    time->addWidget(new QLabel(tr("до"), column));
    time->addWidget(toEdit);
    time->addStretch();
    form->addRow(tr("Время:"), time);
    setTimeWindow();
    connect(allDayBox, &QCheckBox::toggled, this, [this](bool allDay) {
        fromEdit->setEnabled(!allDay);
        toEdit->setEnabled(!allDay);
        updateEstimate();
    });
    connect(fromEdit, &QTimeEdit::timeChanged, this, &RecordTaskDialog::updateEstimate);
    connect(toEdit, &QTimeEdit::timeChanged, this, &RecordTaskDialog::updateEstimate);
    form->addRow(hintLabel(
        tr("Если «до» меньше «с» — запись идёт через полночь (например, 20:00 – 08:00)."), column));

    modeCombo = new QComboBox(column);
    modeCombo->addItem(tr("Постоянно (всё время в окне расписания)"), 0);
    modeCombo->addItem(tr("По движению — события камеры / регистратора"), 1);
    modeCombo->addItem(tr("По движению — детектор программы"), 2);
    modeCombo->addItem(tr("По движению — камера или детектор"), 3);
    modeCombo->setCurrentIndex(qMax(0, modeCombo->findData(task.mode)));
    form->addRow(tr("Режим:"), modeCombo);
    form->addRow(buildMotionPanel());

    streamCombo = new QComboBox(column);
    streamCombo->addItem(tr("Основной (лучшее качество)"), true);
    streamCombo->addItem(tr("Дополнительный (меньше места, низкое разрешение)"), false);
    streamCombo->setCurrentIndex(task.mainStream ? 0 : 1);
    form->addRow(tr("Поток:"), streamCombo);

    qualityCombo = new QComboBox(column);
    qualityCombo->addItem(tr("Как с камеры — без перекодирования (почти не нагружает ПК)"), 0);
    qualityCombo->addItem(tr("Хорошее сжатие — H.264, исходное разрешение"), 1);
    qualityCombo->addItem(tr("Сильное сжатие — H.264, до 720p"), 2);
    qualityCombo->addItem(tr("Максимальное сжатие — H.264, до 480p"), 3);
    qualityCombo->setCurrentIndex(qBound(0, task.quality, kMaxQuality));
    form->addRow(tr("Сжатие:"), qualityCombo);

    segmentCombo = new QComboBox(column);
    for (int minutes : {10, 15, 30, 60})
        segmentCombo->addItem(tr("%1 мин").arg(minutes), minutes);
    int segment = segmentCombo->findData(task.segmentMin);
    if (segment < 0)
        segment = segmentCombo->findData(kDefaultSegmentMin);
    segmentCombo->setCurrentIndex(segment);
    form->addRow(tr("Длина файла:"), segmentCombo);

    keepCombo = new QComboBox(column);
    keepCombo->addItem(tr("Не удалять"), 0);
    for (int keep : {1, 3, 7, 14, 30, 60, 90})
        keepCombo->addItem(tr("%1 дн.").arg(keep), keep);
    // A negative retention means the same as none (see keepText).
    const int keepDays = qMax(0, task.keepDays);
    int keep = keepCombo->findData(keepDays);
    if (keep < 0) {
        keepCombo->addItem(tr("%1 дн.").arg(keepDays), keepDays);
        keep = keepCombo->count() - 1;
    }
    keepCombo->setCurrentIndex(keep);
    form->addRow(tr("Хранить:"), keepCombo);

    connect(modeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecordTaskDialog::updateMode);
    for (QComboBox *combo : {streamCombo, qualityCombo, keepCombo})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &RecordTaskDialog::updateEstimate);
    layout->addLayout(form);

    estimateLabel = hintLabel(QString(), column);
    estimateLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(estimateLabel);
    layout->addWidget(hintLabel(
        tr("Пишет служба записи — и когда программа закрыта. Файлы — на дисках пула (Настройки "
           "→ «Сервер записи»). Место заканчивается — удаляются самые старые записи; срок "
           "хранения удаляет записи старше него раньше."),
        column));
    layout->addStretch();

    auto *buttons = new QDialogButtonBox(column);
    QPushButton *save = buttons->addButton(tr("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("Primary"));
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &RecordTaskDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    return column;
}

QWidget *RecordTaskDialog::buildMotionPanel()
{
    motionPanel = new QWidget(this);
    QFormLayout *form = newForm();
    form->setContentsMargins(0, 0, 0, 0);
    motionPanel->setLayout(form);

    auto *record = new QHBoxLayout;
    record->setContentsMargins(0, 0, 0, 0);
    record->setSpacing(kLabelGap);
    preSpin = new QSpinBox(motionPanel);
    preSpin->setRange(0, 30);
    preSpin->setSuffix(tr(" с"));
    preSpin->setValue(task.preSec);
    preSpin->setToolTip(tr("Сколько секунд до события сохранить (служба держит их в памяти)"));
    postSpin = new QSpinBox(motionPanel);
    postSpin->setRange(1, 600);
    postSpin->setSuffix(tr(" с"));
    postSpin->setValue(task.postSec);
    postSpin->setToolTip(tr("Сколько писать после окончания движения"));
    record->addWidget(new QLabel(tr("до события"), motionPanel));
    record->addWidget(preSpin);
    record->addSpacing(12);
    record->addWidget(new QLabel(tr("после"), motionPanel));
    record->addWidget(postSpin);
    record->addStretch();
    form->addRow(tr("Запись:"), record);

    sensitivitySlider = new QSlider(Qt::Horizontal, motionPanel);
    sensitivitySlider->setRange(1, 10);
    sensitivitySlider->setValue(task.sensitivity);
    sensitivitySlider->setToolTip(
        tr("Детектор программы: 1 — только крупное движение, 10 — самое мелкое"));
    form->addRow(tr("Чувствительность:"), sensitivitySlider);
    form->addRow(hintLabel(
        tr("События камеры: Dahua/RVi, Hikvision — свой поток событий; остальные — ONVIF. "
           "Детектор программы сравнивает кадры дополнительного потока (нагрузка на процессор — "
           "небольшая, но на каждую камеру)."),
        motionPanel));
    return motionPanel;
}

void RecordTaskDialog::setTimeWindow()
{
    const bool allDay = isAllDay(task.from, task.to);
    allDayBox->setChecked(allDay);
    endsAtMidnight = !allDay && task.to >= kMinutesPerDay;
    if (allDay) {
        fromEdit->setTime(kAllDayFrom);
        toEdit->setTime(kAllDayTo);
    } else {
        fromEdit->setTime(QTime(0, 0).addSecs(task.from * 60));
        toEdit->setTime(QTime(0, 0).addSecs(qMin(task.to, kLastMinute) * 60));
    }
    fromEdit->setEnabled(!allDay);
    toEdit->setEnabled(!allDay);
}

void RecordTaskDialog::setDays(int mask)
{
    for (int i = 0; i < 7; ++i)
        dayButtons[i]->setChecked(mask & (1 << i));
}

int RecordTaskDialog::checkedDays() const
{
    int mask = 0;
    for (int i = 0; i < 7; ++i) {
        if (dayButtons[i]->isChecked())
            mask |= 1 << i;
    }
    return mask;
}

int RecordTaskDialog::checkedChannels() const
{
    int count = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *top = tree->topLevelItem(i);
        for (int c = 0; c < top->childCount(); ++c)
            count += top->child(c)->checkState(0) == Qt::Checked ? 1 : 0;
    }
    return count;
}

int RecordTaskDialog::startMinutes() const
{
    return minutesOf(fromEdit->time());
}

int RecordTaskDialog::endMinutes() const
{
    const int minutes = minutesOf(toEdit->time());
    // A window that ended at 24:00 keeps its last minute while the edit still
    // shows the 23:59 it was given.
    return endsAtMidnight && minutes == kLastMinute ? kMinutesPerDay : minutes;
}

void RecordTaskDialog::updateMode()
{
    const int mode = modeCombo->currentData().toInt();
    motionPanel->setVisible(mode != 0);
    sensitivitySlider->setEnabled(mode == 2 || mode == 3);
    if (mode != 0)
        qualityCombo->setCurrentIndex(0);
    qualityCombo->setEnabled(mode == 0);
    updateEstimate();
}

void RecordTaskDialog::updateEstimate()
{
    if (!estimateLabel)
        return; // widgets still being built
    const int cameras = checkedChannels();
    const int days = qPopulationCount(quint32(checkedDays()));
    double hours = 24;
    if (!allDayBox->isChecked()) {
        const int from = startMinutes();
        const int to = endMinutes();
        if (from < to)
            hours = (to - from) / 60.0;
        else if (to < from)
            hours = (to - from + kMinutesPerDay) / 60.0;
    }
    const int quality = qBound(0, qualityCombo->currentData().toInt(), kMaxQuality);
    const double rate = kGbPerHour[quality][streamCombo->currentData().toBool() ? 0 : 1];
    const double perDay = hours * rate * cameras;

    QString text =
        tr("Выбрано камер: %1. Примерно %2 в сутки записи").arg(cameras).arg(gbText(perDay));
    const int keep = keepCombo->currentData().toInt();
    if (keep > 0)
        text += tr(", за %1 дн. хранения — до %2").arg(keep).arg(gbText(perDay * keep * days / 7));
    text += tr(" (оценка: зависит от камер и сцены).");
    if (modeCombo->currentData().toInt() != 0)
        text += QLatin1Char('\n') +
                tr("Это при постоянной записи; по движению — меньше, в зависимости от того, как "
                   "часто в кадре движение.");
    if (quality > 0) {
        const QString encoders = ExportJob::encoderSummary();
        text += QLatin1Char('\n') +
                tr("Сжатие перекодирует видео и нагружает ПК: без видеокарты — примерно одно ядро "
                   "процессора на камеру 1080p. Кодеры: %1.")
                    .arg(encoders.isEmpty() ? tr("не найдены") : encoders);
    }
    estimateLabel->setText(text);
}

void RecordTaskDialog::warnUser(const QString &text)
{
    if (warn)
        warn(windowTitle(), text);
    else
        SmallDialogs::message(QMessageBox::Warning, this, windowTitle(), text);
}

void RecordTaskDialog::accept()
{
    QVector<QString> cameras;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *top = tree->topLevelItem(i);
        for (int c = 0; c < top->childCount(); ++c) {
            if (top->child(c)->checkState(0) == Qt::Checked)
                cameras.append(top->child(c)->data(0, Qt::UserRole).toString());
        }
    }
    const int days = checkedDays();
    if (cameras.isEmpty()) {
        warnUser(tr("Отметьте хотя бы одну камеру."));
        return;
    }
    if (days == 0) {
        warnUser(tr("Выберите хотя бы один день недели."));
        return;
    }
    task.cameras = cameras;
    task.days = days;
    task.name = nameEdit->text().trimmed();
    if (allDayBox->isChecked()) {
        task.from = 0;
        task.to = kMinutesPerDay;
    } else {
        task.from = startMinutes();
        task.to = endMinutes();
        if (task.from == task.to) {
            warnUser(tr("Время начала и конца совпадает. Для записи весь день отметьте "
                        "«Круглосуточно»."));
            return;
        }
    }
    if (task.name.isEmpty())
        task.name = tr("Запись %1").arg(timeText(task));
    task.mainStream = streamCombo->currentData().toBool();
    task.quality = qualityCombo->currentData().toInt();
    task.segmentMin = segmentCombo->currentData().toInt();
    task.keepDays = keepCombo->currentData().toInt();
    task.mode = modeCombo->currentData().toInt();
    task.preSec = preSpin->value();
    task.postSec = postSpin->value();
    task.sensitivity = sensitivitySlider->value();
    QDialog::accept();
}

QString RecordTaskDialog::daysText(int days)
{
    const int mask = days & kAllDays;
    if (mask == kAllDays)
        return tr("ежедневно");
    if (mask == kWeekdays)
        return tr("будни");
    if (mask == kWeekend)
        return tr("выходные");
    if (mask == 0)
        return tr("нет дней");
    QStringList names;
    for (int i = 0; i < 7; ++i) {
        if (mask & (1 << i))
            names.append(dayShort(i));
    }
    return names.join(QStringLiteral(", "));
}

QString RecordTaskDialog::timeText(const RecordTask &task)
{
    if (isAllDay(task.from, task.to))
        return tr("круглосуточно");
    return QStringLiteral("%1 – %2").arg(minutesText(task.from), minutesText(task.to));
}

QString RecordTaskDialog::modeText(const RecordTask &task)
{
    switch (task.mode) {
    case 1:
        return tr("По движению (камера)");
    case 2:
        return tr("По движению (детектор)");
    case 3:
        return tr("По движению (камера + детектор)");
    default:
        return tr("Постоянно");
    }
}

QString RecordTaskDialog::qualityText(int quality)
{
    switch (quality) {
    case 1:
        return tr("Хорошее сжатие");
    case 2:
        return tr("Сильное сжатие");
    case 3:
        return tr("Максимальное сжатие");
    default:
        return tr("Как с камеры");
    }
}

QString RecordTaskDialog::keepText(int keepDays)
{
    if (keepDays <= 0)
        return tr("не удалять");
    return tr("%1 дн.").arg(keepDays);
}
