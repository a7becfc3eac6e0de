#include "archive/ExportWindow.h"

#include "archive/ExportDialog.h"
#include "archive/ExportJob.h"
#include "archive/ExportTarget.h"
#include "core/FilePlace.h"
#include "core/Theme.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kWidth = 820;
constexpr int kHeight = 320;
constexpr int kProgressColumnWidth = 160;
constexpr int kNameMaxWidth = 240;
constexpr int kIconSize = 16;
constexpr int kMaxRunning = 2;
constexpr int kBarMax = 1000;
enum Column { NameColumn, ProgressColumn, StateColumn, ButtonColumn };
enum State { Queued, Running, Done, Failed, Cancelled };

// A file shorter than its period: the bar shows the part of the period the
// file holds, in the warning colour, rather than a full bar.
void showHeldPart(QProgressBar *bar, double fraction)
{
    bar->setValue(int(std::clamp(fraction, 0.0, 1.0) * kBarMax));
    bar->setStyleSheet(
        QStringLiteral("QProgressBar::chunk { background: %1; }").arg(Theme::kWarning.name()));
}

QToolButton *toolButton(QWidget *parent, const QString &icon, const QColor &colour,
                        const QString &tip)
{
    auto *button = new QToolButton(parent);
    button->setIcon(Theme::icon(icon, colour, kIconSize));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

ExportWindow::ExportWindow(QWidget *parent)
    : QDialog(parent), openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setWindowTitle(tr("Экспорт — задания"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);
    table = new QTableWidget(0, 4, this);
    table->setHorizontalHeaderLabels({tr("Канал / файл"), tr("Ход"), tr("Состояние"), QString()});
    // The state, often a failure's reason, takes the room; the name fits its
    // channel names and the last column the buttons of its rows (see fitColumns).
    table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(ProgressColumn, QHeaderView::Fixed);
    table->setColumnWidth(ProgressColumn, kProgressColumnWidth);
    table->horizontalHeader()->setSectionResizeMode(StateColumn, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(ButtonColumn, QHeaderView::Fixed);
    table->horizontalHeader()->setMinimumSectionSize(0);
    table->verticalHeader()->hide();
    // A long reason wraps, and its row grows to show it whole.
    table->setWordWrap(true);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(table, 1);
    auto *bottom = new QHBoxLayout;
    summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("Hint"));
    bottom->addWidget(summary, 1);
    auto *clear = new QPushButton(tr("Убрать завершённые"), this);
    auto *hideButton = new QPushButton(tr("Скрыть"), this);
    connect(clear, &QPushButton::clicked, this, &ExportWindow::removeFinished);
    connect(hideButton, &QPushButton::clicked, this, &QWidget::hide);
    bottom->addWidget(clear);
    bottom->addWidget(hideButton);
    layout->addLayout(bottom);
    Theme::darkTitleBar(this);
}

ExportWindow::~ExportWindow()
{
    // Every job's destructor stops and joins its worker; ask them all first
    // so that they wind down together.
    for (const Item &item : qAsConst(items))
        item.job->stop = true;
    for (const Item &item : qAsConst(items))
        delete item.job;
}

void ExportWindow::add(const QVector<ExportRequest> &requests)
{
    // Every job of the window has a name of its own, whatever its state and
    // however its folder was spelled: two jobs on one file would overwrite
    // each other. Each job claims its file on disk at once, so that later
    // exports, here or elsewhere, see the name as taken.
    QSet<QString> taken;
    for (const Item &item : qAsConst(items))
        taken.insert(ExportTarget::key(item.job->request().outPath));
    for (const ExportRequest &request : requests) {
        auto *job = new ExportJob(request, this);
        job->claimOutput(taken);
        taken.insert(ExportTarget::key(job->request().outPath));
        items.append({job, Queued});
        const int row = table->rowCount();
        table->insertRow(row);
        auto *name = new QTableWidgetItem(
            Theme::icon(QStringLiteral("camera"), Theme::kText, kIconSize), request.title);
        name->setToolTip(QDir::toNativeSeparators(job->request().outPath));
        table->setItem(row, NameColumn, name);
        auto *bar = new QProgressBar(table);
        bar->setRange(0, kBarMax);
        bar->setValue(0);
        bar->setTextVisible(true);
        bar->setFormat(QStringLiteral("%p%"));
        table->setCellWidget(row, ProgressColumn, bar);
        table->setItem(row, StateColumn, new QTableWidgetItem());
        setStateText(row, request.realtime ? tr("В очереди (выгрузка в реальном времени)")
                                           : tr("В очереди"));
        rowButtons(row);
        connect(job, &ExportJob::progress, this, [this, job](double fraction, const QString &text) {
            onProgress(job, fraction, text);
        });
        connect(job, &ExportJob::finished, this,
                [this, job](bool ok, const QString &message) { onFinished(job, ok, message); });
    }
    pump();
    show();
    raise();
}

int ExportWindow::activeCount() const
{
    return int(std::count_if(items.begin(), items.end(), [](const Item &item) {
        return item.state == Queued || item.state == Running;
    }));
}

void ExportWindow::pump()
{
    int running = 0;
    int queued = 0;
    int done = 0;
    int failed = 0;
    for (const Item &item : qAsConst(items)) {
        running += item.state == Running;
        queued += item.state == Queued;
        done += item.state == Done;
        failed += item.state == Failed;
    }
    for (int row = 0; row < items.size() && running < kMaxRunning; ++row) {
        if (items[row].state != Queued)
            continue;
        items[row].state = Running;
        setStateText(row, tr("Подключение…"));
        items[row].job->start();
        ++running;
        --queued;
    }
    QString text =
        tr("Выполняется: %1 · в очереди: %2 · готово: %3")
            .arg(QString::number(running), QString::number(queued), QString::number(done));
    // A failure the operator did not ask for is counted; a cancelled job is not.
    if (failed > 0)
        text += tr(" · не удалось: %1").arg(failed);
    summary->setText(text);
    emit changed();
}

int ExportWindow::rowOf(const ExportJob *job) const
{
    for (int row = 0; row < items.size(); ++row) {
        if (items[row].job == job)
            return row;
    }
    return -1;
}

void ExportWindow::setStateText(int row, const QString &text, const QColor *colour,
                                const QString &toolTip)
{
    QTableWidgetItem *cell = table->item(row, StateColumn);
    cell->setText(text);
    // A failure's reason is often longer than the column: the tool tip shows it whole.
    cell->setToolTip(toolTip.isEmpty() ? text : toolTip);
    if (colour)
        cell->setForeground(*colour);
}

void ExportWindow::onProgress(ExportJob *job, double fraction, const QString &text)
{
    const int row = rowOf(job);
    if (row < 0)
        return;
    static_cast<QProgressBar *>(table->cellWidget(row, ProgressColumn))
        ->setValue(int(fraction * kBarMax));
    setStateText(row, text);
}

void ExportWindow::onFinished(ExportJob *job, bool ok, const QString &message)
{
    const int row = rowOf(job);
    if (row < 0)
        return;
    if (ok) {
        items[row].state = Done;
        auto *bar = static_cast<QProgressBar *>(table->cellWidget(row, ProgressColumn));
        bar->setValue(kBarMax);
        const QString shortfall =
            ExportJob::shortfallText(job->writtenSeconds(), job->request().durationSec);
        if (!shortfall.isEmpty())
            showHeldPart(bar, job->writtenSeconds() / job->request().durationSec);
        showDone(row);
    } else {
        const bool cancelled = message == tr("Отменено");
        items[row].state = cancelled ? Cancelled : Failed;
        setStateText(row, message, cancelled ? &Theme::kTextDim : &Theme::kDanger);
    }
    rowButtons(row);
    pump();
}

QString ExportWindow::showDone(int row, const QString &note)
{
    const ExportJob *job = items[row].job;
    const FilePlace &place = job->place();
    QTableWidgetItem *name = table->item(row, NameColumn);
    const QString path = place.pathNow();
    const qint64 size = place.sizeNow();
    if (path.isEmpty() || size < 0) {
        const QString lost = ExportJob::lostText(place);
        name->setToolTip(lost);
        setStateText(row, note.isEmpty() ? lost : lost + QStringLiteral(" · ") + note,
                     &Theme::kDanger);
        return QString();
    }
    name->setToolTip(QDir::toNativeSeparators(path));
    QString text = tr("Готово · %1").arg(sizeText(double(size)));
    const QString shortfall =
        ExportJob::shortfallText(job->writtenSeconds(), job->request().durationSec);
    if (!shortfall.isEmpty())
        text += QStringLiteral(" · ") + shortfall;
    // Where the file went, when that is not where it was made.
    const QString folderNow = QDir::toNativeSeparators(QFileInfo(path).path());
    switch (place.folder()) {
    case FilePlace::Folder::Moved:
        text += tr(" · папку перенесли, файл теперь в %1").arg(folderNow);
        break;
    case FilePlace::Folder::Replaced:
        text += tr(" · на месте папки %1 теперь ссылка или другая папка, файл — в %2")
                    .arg(QDir::toNativeSeparators(place.madeFolder()), folderNow);
        break;
    case FilePlace::Folder::InPlace:
    case FilePlace::Folder::Removed:
        break;
    }
    const QString madeName = QFileInfo(place.madePath()).fileName();
    const QString nameNow = QFileInfo(path).fileName();
    if (nameNow != madeName)
        text += place.nameTaken() ? tr(" · имя %1 занято другим файлом или ссылкой, файл теперь %2")
                                        .arg(madeName, nameNow)
                                  : tr(" · файл переименован в %1").arg(nameNow);
    if (!note.isEmpty())
        text += QStringLiteral(" · ") + note;
    QString tip;
    if (!shortfall.isEmpty())
        tip = text + QLatin1Char('\n') +
              tr("Файл короче запрошенного периода: в архиве нашлась запись только на %1.")
                  .arg(shortfall);
    setStateText(row, text, &Theme::kOnline, tip);
    return path;
}

void ExportWindow::openDone(ExportJob *job, bool folder)
{
    const int row = rowOf(job);
    if (row < 0 || items[row].state != Done)
        return;
    // Looked up at the click: whatever holds the name the file was made
    // under by now is never what opens.
    const QString path = showDone(row);
    if (path.isEmpty())
        return;
    const QString opened = folder ? QFileInfo(path).path() : path;
    if (!openUrl(QUrl::fromLocalFile(opened)))
        showDone(row, tr("не удалось открыть %1").arg(QDir::toNativeSeparators(opened)));
}

void ExportWindow::cancel(ExportJob *job)
{
    const int row = rowOf(job);
    if (row < 0)
        return;
    if (items[row].state == Queued) {
        job->abandon();
        items[row].state = Cancelled;
        setStateText(row, tr("Отменено"));
        rowButtons(row);
        return;
    }
    job->stop = true;
}

void ExportWindow::rowButtons(int row)
{
    const int state = items[row].state;
    // A failed or cancelled job has nothing to do: its cell stays empty
    // rather than holding a blank widget.
    if (state != Queued && state != Running && state != Done) {
        table->removeCellWidget(row, ButtonColumn);
        fitColumns();
        return;
    }
    auto *cell = new QWidget(table);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(2);
    ExportJob *job = items[row].job;
    if (state == Queued || state == Running) {
        QToolButton *stopButton =
            toolButton(cell, QStringLiteral("close"), Theme::kDanger, tr("Отменить"));
        connect(stopButton, &QToolButton::clicked, this, [this, job] { cancel(job); });
        layout->addWidget(stopButton);
    } else if (state == Done) {
        QToolButton *open =
            toolButton(cell, QStringLiteral("play"), Theme::kText, tr("Открыть файл"));
        connect(open, &QToolButton::clicked, this, [this, job] { openDone(job, false); });
        QToolButton *folder =
            toolButton(cell, QStringLiteral("folder"), Theme::kText, tr("Открыть папку"));
        connect(folder, &QToolButton::clicked, this, [this, job] { openDone(job, true); });
        layout->addWidget(open);
        layout->addWidget(folder);
    }
    table->setCellWidget(row, ButtonColumn, cell);
    fitColumns();
}

void ExportWindow::fitColumns()
{
    table->resizeColumnToContents(NameColumn);
    if (table->columnWidth(NameColumn) > kNameMaxWidth)
        table->setColumnWidth(NameColumn, kNameMaxWidth);
    // A column fitted by the view would see only the empty items under the
    // buttons: it is sized to the widest row of buttons, or to nothing.
    int buttons = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (const QWidget *cell = table->cellWidget(row, ButtonColumn))
            buttons = std::max(buttons, cell->sizeHint().width());
    }
    table->setColumnWidth(ButtonColumn, buttons);
}

void ExportWindow::removeFinished()
{
    for (int row = items.size() - 1; row >= 0; --row) {
        if (items[row].state == Queued || items[row].state == Running)
            continue;
        items[row].job->deleteLater();
        items.remove(row);
        table->removeRow(row);
    }
    fitColumns();
}
