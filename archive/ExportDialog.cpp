#include "archive/ExportDialog.h"

#include "archive/Archive.h"
#include "archive/ExportJob.h"
#include "archive/ExportPrompts.h"
#include "archive/ExportTarget.h"
#include "archive/RecServer.h"
#include "core/DeviceStore.h"
#include "core/NumberText.h"
#include "core/SmallDialogs.h"
#include "core/Theme.h"
#include "video/FolderWriteTest.h"
#include "video/SafeFileName.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTime>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMinWidth = 560;
constexpr int kListMaxHeight = 130;
constexpr int kIconSize = 16;
constexpr int kFolderIconSize = 20;
constexpr int kFormatGap = 16;
constexpr qint64 kMaxPeriodSec = 86400;
constexpr int kMaxShownSec = 86399;
// Bit rate per channel for the size estimate, by quality.
constexpr double kEstimateRates[] = {2500000, 1600000, 850000, 380000};
const QString kDateTimeFormat = QStringLiteral("dd.MM.yyyy  HH:mm:ss");
// Why a listed channel cannot be exported; empty when it can.
constexpr int kReasonRole = Qt::UserRole + 1;
constexpr Qt::ItemFlags kTickable = Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
// Sizes in decimal units, as a file manager shows them; tenths below 10 МБ.
constexpr double kBytesPerKb = 1000;

class DialogExportPrompts : public ExportPrompts {
public:
    QString existingDirectory(QWidget *parent, const QString &title, const QString &start) override
    {
        return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
    }
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        SmallDialogs::message(QMessageBox::Warning, parent, title, text);
    }
};

} // namespace

QString sizeText(double bytes)
{
    return NumberText::size(bytes, kBytesPerKb);
}

bool canWriteTo(const QString &folder, QString *why)
{
    return FolderWriteTest::canWriteTo(folder, why);
}

ExportDialog::ExportDialog(DeviceStore *store, const QVector<QString> &offered,
                           const QVector<QString> &ticked, const QDateTime &from,
                           const QDateTime &to, QWidget *parent, ExportPrompts *givenPrompts)
    : QDialog(parent), store(store), ids(offered)
{
    if (!givenPrompts) {
        ownPrompts = std::make_unique<DialogExportPrompts>();
        givenPrompts = ownPrompts.get();
    }
    prompts = givenPrompts;
    setWindowTitle(tr("Экспорт архива"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setMinimumWidth(kMinWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto *form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(9);
    layout->addLayout(form);

    list = new QListWidget(this);
    list->setMaximumHeight(kListMaxHeight);
    const bool guarded = store->securityEnabled && !store->users.isEmpty();
    for (const QString &id : offered) {
        if (guarded && (store->viewer.isEmpty() ||
                        !store->canSee(store->viewer, id, DeviceStore::ArchiveRight)))
            continue;
        CameraInfo camera;
        if (!store->channel(id, &camera))
            continue;
        auto *item = new QListWidgetItem(
            Theme::icon(QStringLiteral("camera"), Theme::kText, kIconSize), camera.name, list);
        item->setData(Qt::UserRole, id);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked.isEmpty() || ticked.contains(id) ? Qt::Checked : Qt::Unchecked);
    }
    form->addRow(tr("Каналы:"), list);
    refusedLabel = new QLabel(this);
    refusedLabel->setObjectName(QStringLiteral("Hint"));
    refusedLabel->setTextFormat(Qt::PlainText); // channel names are the operator's text
    refusedLabel->setWordWrap(true);
    form->addRow(QString(), refusedLabel);

    auto *period = new QHBoxLayout;
    fromEdit = new QDateTimeEdit(from, this);
    toEdit = new QDateTimeEdit(to, this);
    for (QDateTimeEdit *edit : {fromEdit, toEdit}) {
        edit->setDisplayFormat(kDateTimeFormat);
        edit->setCalendarPopup(true);
    }
    period->addWidget(fromEdit);
    period->addWidget(new QLabel(QStringLiteral("—"), this));
    period->addWidget(toEdit);
    period->addStretch();
    form->addRow(tr("Период:"), period);

    qualityBox = new QComboBox(this);
    qualityBox->addItem(tr("Оригинал — без сжатия (быстро, без потери качества)"), 0);
    qualityBox->addItem(tr("Сжатие: хорошее качество (H.264, исходное разрешение)"), 1);
    qualityBox->addItem(tr("Сильное сжатие (H.264, до 720p)"), 2);
    qualityBox->addItem(tr("Максимальное сжатие (H.264, до 480p) — для мессенджеров"), 3);
    form->addRow(tr("Качество:"), qualityBox);
    hintLabel = new QLabel(this);
    hintLabel->setObjectName(QStringLiteral("Hint"));
    hintLabel->setWordWrap(true);
    form->addRow(QString(), hintLabel);

    auto *format = new QHBoxLayout;
    formatBox = new QComboBox(this);
    formatBox->addItem(tr("MP4 (открывается везде)"), QStringLiteral("mp4"));
    formatBox->addItem(QStringLiteral("MKV"), QStringLiteral("mkv"));
    audioBox = new QCheckBox(tr("Со звуком"), this);
    audioBox->setChecked(true);
    format->addWidget(formatBox);
    format->addSpacing(kFormatGap);
    format->addWidget(audioBox);
    format->addStretch();
    form->addRow(tr("Формат:"), format);

    auto *folder = new QHBoxLayout;
    folderEdit = new QLineEdit(this);
    auto *browse = new QToolButton(this);
    browse->setIcon(Theme::icon(QStringLiteral("folderopen"), Theme::kText, kFolderIconSize));
    browse->setToolTip(tr("Выбрать папку"));
    browse->setAutoRaise(true);
    connect(browse, &QToolButton::clicked, this, &ExportDialog::chooseFolder);
    folder->addWidget(folderEdit, 1);
    folder->addWidget(browse);
    form->addRow(tr("Папка:"), folder);
    QString defaultFolder = store->recordDir() + QStringLiteral("/") + tr("Экспорт");
    if (!canWriteTo(defaultFolder))
        defaultFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                        QStringLiteral("/") + tr("Экспорт");
    folderEdit->setText(QDir::toNativeSeparators(defaultFolder));

    estimateLabel = new QLabel(this);
    estimateLabel->setObjectName(QStringLiteral("Hint"));
    estimateLabel->setWordWrap(true);
    layout->addWidget(estimateLabel);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(tr("Экспортировать"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("Primary"));
    ok->setIcon(Theme::icon(QStringLiteral("export"), Qt::white, kIconSize));
    ok->setDefault(true);
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ExportDialog::reject);
    layout->addWidget(buttons);

    checkChannels();
    connect(qualityBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ExportDialog::updateEstimate);
    connect(fromEdit, &QDateTimeEdit::dateTimeChanged, this, &ExportDialog::updateEstimate);
    connect(toEdit, &QDateTimeEdit::dateTimeChanged, this, &ExportDialog::updateEstimate);
    connect(list, &QListWidget::itemChanged, this, &ExportDialog::updateEstimate);
    updateEstimate();
    Theme::darkTitleBar(this);
}

ExportDialog::~ExportDialog() = default;

void ExportDialog::chooseFolder()
{
    const QString chosen =
        prompts->existingDirectory(this, tr("Папка для экспорта"), folderEdit->text());
    if (!chosen.isEmpty())
        folderEdit->setText(QDir::toNativeSeparators(chosen));
}

void ExportDialog::updateEstimate()
{
    const int quality = qualityBox->currentData().toInt();
    switch (quality) {
    case 0:
        hintLabel->setText(
            tr("Видео копируется как есть, звук переводится в AAC. Самый быстрый вариант."));
        break;
    case 1:
        hintLabel->setText(
            tr("Файл в 1,5–3 раза меньше. Сжатие на видеокарте, если есть (кодеры: %1).")
                .arg(ExportJob::encoderSummary()));
        break;
    case 2:
        hintLabel->setText(tr("Удобно для отправки по почте. Разрешение не выше 1280×720."));
        break;
    default:
        hintLabel->setText(tr("Самый маленький файл: не выше 854×480, детали хуже."));
        break;
    }
    const int channels = tickedCount();
    const qint64 seconds = fromEdit->dateTime().secsTo(toEdit->dateTime());
    if (seconds < 1) {
        estimateLabel->setText(QStringLiteral("<span style='color:#e74c3c'>%1</span>")
                                   .arg(tr("Конец периода должен быть позже начала.")));
        return;
    }
    const QString duration = QTime(0, 0)
                                 .addSecs(int(std::min<qint64>(seconds, kMaxShownSec)))
                                 .toString(QStringLiteral("HH:mm:ss"));
    const QString size = (quality == 0 ? QStringLiteral("~") : QString()) +
                         sizeText(double(seconds) * kEstimateRates[quality] * 0.125);
    estimateLabel->setText(tr("Длительность: %1 · каналов: %2 · примерный размер: %3 на канал")
                               .arg(duration, QString::number(channels), size));
}

void ExportDialog::accept()
{
    const qint64 seconds = fromEdit->dateTime().secsTo(toEdit->dateTime());
    QString refusal;
    QString why;
    if (seconds <= 0)
        refusal = tr("Конец периода должен быть позже начала.");
    else if (seconds > kMaxPeriodSec)
        refusal = tr("За один раз можно выгрузить не больше суток.");
    else if (checkChannels()) // a ticked channel was lost while the dialog was open
        refusal = refusedLabel->text();
    else if (exportableCount() == 0 && list->count() > 0)
        refusal = tr("Ни один из каналов нельзя выгрузить:\n%1")
                      .arg(refusedLines().join(QLatin1Char('\n')));
    else if (tickedCount() == 0)
        refusal = tr("Отметьте хотя бы один канал.");
    else if (!canWriteTo(QDir::fromNativeSeparators(folderEdit->text()), &why))
        refusal = tr("Нет доступа к папке:\n%1\n(%2)\n\nВыберите другую папку.")
                      .arg(folderEdit->text(), why);
    if (!refusal.isEmpty()) {
        prompts->warning(this, windowTitle(), refusal);
        return;
    }
    QDialog::accept();
}

QVector<ExportRequest> ExportDialog::requests() const
{
    const QDateTime from = fromEdit->dateTime();
    const QDateTime to = toEdit->dateTime();
    const QString folder = QDir::fromNativeSeparators(folderEdit->text());
    const QString extension = formatBox->currentData().toString();
    const int quality = qualityBox->currentData().toInt();
    const QString start = from.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    const QString end =
        to.toString(to.date() == from.date() ? QStringLiteral("HH-mm-ss")
                                             : QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    QVector<ExportRequest> result;
    QSet<QString> taken; // two channels of one name must not share a file
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        if (item->checkState() != Qt::Checked)
            continue;
        ExportRequest request;
        // Acceptance refused a ticked channel that had become unexportable.
        if (!fillSource(item->data(Qt::UserRole).toString(), &request).isEmpty())
            continue;
        request.durationSec = double(from.secsTo(to));
        request.quality = quality;
        request.audio = audioBox->isChecked();
        const QString base = folder + QLatin1Char('/') + SafeFileName::make(request.title) +
                             QLatin1Char('_') + start + QLatin1Char('_') + end;
        request.outPath = ExportTarget::freePath(base, extension, taken);
        taken.insert(ExportTarget::key(request.outPath));
        result.append(request);
    }
    return result;
}

QString ExportDialog::fillSource(const QString &id, ExportRequest *request) const
{
    CameraInfo camera;
    const DeviceInfo *device =
        store->channel(id, &camera) ? store->device(camera.deviceId) : nullptr;
    if (!device)
        return tr("канал удалён");
    const QDateTime from = fromEdit->dateTime();
    const QDateTime to = toEdit->dateTime();
    const Archive::Source source = Archive::source();
    request->title = camera.name;
    request->url =
        Archive::downloadUrl(*device, camera.channel, from, to, &request->inputFormat, source);
    if (request->url.isEmpty()) {
        request->inputFormat.clear();
        request->url = Archive::playbackUrl(*device, camera.channel, from, to, source);
        request->realtime = true;
    }
    if (request->url.isEmpty())
        return source == Archive::Server ? tr("служба записи: нет связи")
                                         : tr("архив для этого устройства пока не поддерживается");
    if (RecServer::isPlayUrl(request->url))
        request->httpHeaders = RecServer::authHeaders();
    return QString();
}

bool ExportDialog::checkChannels()
{
    bool tickedRefused = false;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        ExportRequest probe;
        const QString reason = fillSource(item->data(Qt::UserRole).toString(), &probe);
        if (reason == item->data(kReasonRole).toString())
            continue;
        item->setData(kReasonRole, reason);
        item->setToolTip(reason);
        if (reason.isEmpty()) {
            item->setFlags(item->flags() | kTickable);
            continue;
        }
        tickedRefused = tickedRefused || item->checkState() == Qt::Checked;
        item->setCheckState(Qt::Unchecked);
        item->setFlags(item->flags() & ~kTickable);
    }
    const QStringList lines = refusedLines();
    refusedLabel->setText(tr("Нельзя выгрузить: %1").arg(lines.join(QStringLiteral("; "))));
    refusedLabel->setHidden(lines.isEmpty());
    return tickedRefused;
}

QStringList ExportDialog::refusedLines() const
{
    QStringList reasons;
    QVector<QStringList> names; // per reason
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        const QString reason = item->data(kReasonRole).toString();
        if (reason.isEmpty())
            continue;
        int at = reasons.indexOf(reason);
        if (at < 0) {
            at = reasons.size();
            reasons.append(reason);
            names.append(QStringList());
        }
        names[at].append(item->text());
    }
    QStringList lines;
    for (int i = 0; i < reasons.size(); ++i)
        lines.append(names.at(i).join(QStringLiteral(", ")) + QStringLiteral(" — ") +
                     reasons.at(i));
    return lines;
}

int ExportDialog::tickedCount() const
{
    int count = 0;
    for (int row = 0; row < list->count(); ++row)
        count += list->item(row)->checkState() == Qt::Checked ? 1 : 0;
    return count;
}

int ExportDialog::exportableCount() const
{
    int count = 0;
    for (int row = 0; row < list->count(); ++row)
        count += list->item(row)->data(kReasonRole).toString().isEmpty() ? 1 : 0;
    return count;
}
