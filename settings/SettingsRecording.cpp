// The settings window's recording-server page: the service's state and
// password, and the list of recording tasks.

#include "archive/RecServer.h"
#include "archive/RecordTaskDialog.h"
#include "archive/ServiceControl.h"
#include "core/ColumnWidths.h"
#include "core/TableRows.h"
#include "core/Theme.h"
#include "devices/DialogPrompts.h"
#include "settings/HintLabel.h"
#include "settings/SettingsDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUuid>
#include <QVBoxLayout>

namespace {

constexpr int kIconSize = 20;
constexpr int kTaskRowHeight = 30;
constexpr int kTaskColumnWidths[] = {45, 150, 60, 170, 120, 100, 130, 100};
constexpr int kMinTaskRows = 3;
constexpr int kTaskIdLength = 13;
constexpr int kNewTaskSegmentMin = 15;
// After installing or starting the service: ask the client, then the page.
constexpr int kServiceRefreshMs = 1500;
constexpr int kPageRefreshMs = 2000;

enum TaskColumn { Enabled, Name, Cameras, Mode, Days, Time, Quality, Keep };

QIcon pageIcon(const QString &name)
{
    return Theme::icon(name, Theme::kText, kIconSize);
}

QLabel *boldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

QString serviceTitle()
{
    return QObject::tr("Служба записи");
}

} // namespace

QWidget *SettingsDialog::buildRecording()
{
    RecServer *server = RecServer::instance();
    recTasks = server && !server->config.isEmpty() ? server->tasks() : store->recordTasks;

    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(hintLabel(
        tr("Записывает служба записи (сервер видеозаписи) — отдельная программа без окна, которая "
           "работает с включения компьютера, даже когда ORV.CAM Viewer закрыт или никто не вошёл "
           "в систему. Постоянно или по движению, на один или несколько дисков; когда место "
           "кончается — самые старые записи удаляются (перезапись по кругу). Смотреть — «Архив» "
           "→ «Сервер записи»."),
        page));

    auto *stateRow = new QHBoxLayout;
    recStateLabel = new QLabel(page);
    recStateLabel->setTextFormat(Qt::PlainText);
    serviceButton = new QPushButton(page);
    auto *password = new QPushButton(pageIcon(QStringLiteral("lock")), tr("Пароль службы…"), page);
    password->setToolTip(
        tr("Пароль, по которому программа подключается к службе. Программа создаёт его сама; "
           "ввести нужно, только если служба настроена из другой учётной записи Windows / "
           "Linux."));
    stateRow->addWidget(recStateLabel, 1);
    stateRow->addWidget(serviceButton);
    stateRow->addWidget(password);
    layout->addLayout(stateRow);

    layout->addWidget(buildVolumes(page));

    layout->addWidget(boldLabel(tr("Задания записи"), page));
    recTasksTable = new QTableWidget(0, 8, page);
    recTasksTable->setHorizontalHeaderLabels({tr("Вкл."), tr("Название"), tr("Камеры"), tr("Режим"),
                                              tr("Дни"), tr("Время"), tr("Сжатие"), tr("Хранить")});
    recTasksTable->verticalHeader()->hide();
    recTasksTable->verticalHeader()->setDefaultSectionSize(kTaskRowHeight);
    recTasksTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    recTasksTable->setSelectionMode(QAbstractItemView::SingleSelection);
    recTasksTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ColumnWidths::setAtLeastHeaders(recTasksTable, kTaskColumnWidths);
    // The mode is the longest text of a row; the time must read whole.
    recTasksTable->horizontalHeader()->setSectionResizeMode(Mode, QHeaderView::Stretch);
    TableRows::setMinimumRows(recTasksTable, kMinTaskRows);
    layout->addWidget(recTasksTable, 1);

    auto *taskButtons = new QHBoxLayout;
    auto *add = new QPushButton(pageIcon(QStringLiteral("add")), tr("Добавить…"), page);
    auto *edit = new QPushButton(pageIcon(QStringLiteral("edit")), tr("Изменить…"), page);
    auto *remove = new QPushButton(pageIcon(QStringLiteral("trash")), tr("Удалить"), page);
    taskButtons->addWidget(add);
    taskButtons->addWidget(edit);
    taskButtons->addWidget(remove);
    taskButtons->addStretch();
    layout->addLayout(taskButtons);

    recStatusLabel = hintLabel(QString(), page);
    recStatusLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(recStatusLabel);
    layout->addWidget(
        hintLabel(tr("Задания передаются службе после «Сохранить»; диски — сразу."), page));

    connect(serviceButton, &QPushButton::clicked, this, &SettingsDialog::serviceButtonClicked);
    connect(password, &QPushButton::clicked, this, &SettingsDialog::askServicePassword);
    connect(recTasksTable, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        if (column != Enabled)
            editRecTask(row);
    });
    connect(recTasksTable, &QTableWidget::itemChanged, this, &SettingsDialog::recTaskItemChanged);
    connect(add, &QPushButton::clicked, this, [this] { editRecTask(-1); });
    connect(edit, &QPushButton::clicked, this, [this] {
        if (recTasksTable->currentRow() >= 0)
            editRecTask(recTasksTable->currentRow());
    });
    connect(remove, &QPushButton::clicked, this, &SettingsDialog::deleteRecTask);
    if (server) {
        connect(server, &RecServer::changed, this, &SettingsDialog::refreshServer);
        connect(server, &RecServer::configChanged, this, &SettingsDialog::takeServerConfig);
        server->refresh();
    }

    refreshRecTasks();
    setRecordStatus(QStringList(), QStringList());
    refreshServer();
    return page;
}

void SettingsDialog::refreshServer()
{
    RecServer *server = RecServer::instance();
    if (!recStateLabel || !server)
        return;
    const int service = RecServer::serviceState();
    QString text = tr("Служба записи: %1").arg(server->stateText());
    if (server->state == RecServer::Running)
        text += tr(" · версия %1 · данные: %2")
                    .arg(server->status.value(QLatin1String("version")).toVariant().toString(),
                         server->status.value(QLatin1String("dataDir")).toVariant().toString());
    recStateLabel->setText(text);

    serviceButton->setVisible(service != 1);
    if (service < 0) {
        serviceButton->setText(tr("Установить службу…"));
        serviceButton->setIcon(pageIcon(QStringLiteral("add")));
    } else {
        serviceButton->setText(tr("Запустить службу…"));
        serviceButton->setIcon(pageIcon(QStringLiteral("play")));
    }
    fillVolumes();
}

void SettingsDialog::serviceButtonClicked()
{
    QString error;
    const bool done = RecServer::serviceState() < 0 ? RecServer::installService(this, &error)
                                                    : RecServer::startService(this, &error);
    if (!done && error != ServiceControl::cancelledText())
        prompts->warning(this, serviceTitle(), error);
    // The service needs a moment before it answers.
    if (RecServer *server = RecServer::instance())
        QTimer::singleShot(kServiceRefreshMs, server, &RecServer::refresh);
    QTimer::singleShot(kPageRefreshMs, this, &SettingsDialog::refreshServer);
}

void SettingsDialog::askServicePassword()
{
    RecServer *server = RecServer::instance();
    if (!server)
        return;
    const QString title = tr("Пароль службы записи");
    QString password;
    if (server->state == RecServer::Running) {
        if (!prompts->askText(this, title, tr("Новый пароль службы (не короче 8 символов):"), true,
                              &password) ||
            password.isEmpty())
            return;
        const QPointer<SettingsDialog> window(this);
        server->changePassword(password, [window](const QString &error) {
            if (!error.isEmpty())
                serviceWarning(window, serviceTitle(), error);
        });
        return;
    }
    if (!prompts->askText(this, title, tr("Пароль службы записи этого компьютера:"), true,
                          &password) ||
        password.isEmpty())
        return;
    server->setPassword(password);
}

void SettingsDialog::serviceWarning(const QPointer<SettingsDialog> &window, const QString &title,
                                    const QString &text)
{
    if (window)
        window->prompts->warning(window, title, text);
    else
        DialogPrompts().warning(nullptr, title, text);
}

void SettingsDialog::takeServerConfig()
{
    RecServer *server = RecServer::instance();
    if (server && !recTasksEdited && !server->config.isEmpty()) {
        recTasks = server->tasks();
        refreshRecTasks();
    }
    refreshServer();
}

void SettingsDialog::refreshRecTasks()
{
    const QSignalBlocker blocker(recTasksTable);
    recTasksTable->setRowCount(int(recTasks.size()));
    for (int row = 0; row < recTasks.size(); ++row) {
        const RecordTask &task = recTasks.at(row);
        const auto put = [this, row](int column, const QString &text) {
            auto *item = new QTableWidgetItem(text);
            item->setToolTip(text); // whole where the column cuts it
            recTasksTable->setItem(row, column, item);
            return item;
        };
        QTableWidgetItem *enabled = put(Enabled, QString());
        enabled->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        enabled->setCheckState(task.enabled ? Qt::Checked : Qt::Unchecked);
        put(Name, task.name);

        QStringList names;
        for (const QString &id : task.cameras) {
            CameraInfo camera;
            names.append(store->channel(id, &camera) ? camera.name : tr("(камера удалена)"));
        }
        put(Cameras, QString::number(task.cameras.size()))
            ->setToolTip(names.join(QLatin1Char('\n')));

        QString mode = RecordTaskDialog::modeText(task);
        if (task.mode != 0)
            mode += tr(" (−%1/+%2 с)").arg(task.preSec).arg(task.postSec);
        put(Mode, mode);
        put(Days, RecordTaskDialog::daysText(task.days));
        put(Time, RecordTaskDialog::timeText(task));
        QString quality = RecordTaskDialog::qualityText(task.quality);
        if (!task.mainStream)
            quality += tr(", доп. поток");
        put(Quality, quality);
        put(Keep, RecordTaskDialog::keepText(task.keepDays));
    }
    ColumnWidths::growToContents(recTasksTable, Time);
}

void SettingsDialog::editRecTask(int row)
{
    const bool isNew = row < 0 || row >= recTasks.size();
    RecordTask task;
    if (isNew) {
        task.id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(kTaskIdLength);
        task.segmentMin = kNewTaskSegmentMin;
    } else {
        task = recTasks.at(row);
    }
    RecordTaskDialog dialog(store, task, this, [this](const QString &title, const QString &text) {
        prompts->warning(this, title, text);
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (isNew) {
        recTasks.append(dialog.task);
        row = int(recTasks.size()) - 1;
    } else {
        recTasks[row] = dialog.task;
    }
    recTasksEdited = true;
    refreshRecTasks();
    recTasksTable->selectRow(row);
}

void SettingsDialog::recTaskItemChanged(QTableWidgetItem *item)
{
    if (item->column() != Enabled || item->row() >= recTasks.size())
        return;
    recTasks[item->row()].enabled = item->checkState() == Qt::Checked;
    recTasksEdited = true;
}

void SettingsDialog::deleteRecTask()
{
    const int row = recTasksTable->currentRow();
    if (row < 0 || row >= recTasks.size())
        return;
    if (!prompts->confirm(this, tr("Задания записи"),
                          tr("Удалить задание «%1»? Уже записанное останется на дисках (до "
                             "перезаписи по кругу).")
                              .arg(recTasks.at(row).name)))
        return;
    recTasks.removeAt(row);
    recTasksEdited = true;
    refreshRecTasks();
}

void SettingsDialog::setRecordStatus(const QStringList &names, const QStringList &problems)
{
    if (!recStatusLabel)
        return;
    QString text = names.isEmpty() ? tr("Сейчас ничего не пишется.")
                                   : tr("Сейчас пишется камер: %1 — %2")
                                         .arg(names.size())
                                         .arg(names.join(QStringLiteral(", ")));
    if (!problems.isEmpty())
        text += QLatin1Char('\n') + tr("Проблемы: %1").arg(problems.join(QStringLiteral("; ")));
    recStatusLabel->setText(text);
}
