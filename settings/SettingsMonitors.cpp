// The settings window's monitors page: what each connected screen shows.

#include "devices/Prompts.h"
#include "settings/SettingsDialog.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

enum Column { NumberColumn = 0, ScreenColumn = 1, RoleColumn = 2, ViewColumn = 3 };
enum Role { Unused = 0, MainWindowRole = 1, ExtraScreen = 2 };

constexpr int kRowHeight = 34;
constexpr int kNumberWidth = 40;
constexpr int kScreenWidth = 300;
constexpr int kRoleWidth = 170;

QString screenLabel(const QScreen *screen)
{
    const QString label =
        QStringLiteral("%1 %2").arg(screen->manufacturer(), screen->model()).trimmed();
    return label.isEmpty() ? screen->name() : label;
}

QString screenTitle(const QScreen *screen)
{
    const qreal ratio = screen->devicePixelRatio();
    QString title = QStringLiteral("%1 · %2×%3")
                        .arg(screenLabel(screen))
                        .arg(std::lround(screen->size().width() * ratio))
                        .arg(std::lround(screen->size().height() * ratio));
    if (screen == QGuiApplication::primaryScreen())
        title += QObject::tr("  (основной)");
    return title;
}

QComboBox *combo(QTableWidget *table, int row, int column)
{
    return qobject_cast<QComboBox *>(table->cellWidget(row, column));
}

} // namespace

QWidget *SettingsDialog::buildMonitors()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *hint = new QLabel(
        tr("Программа сама находит подключённые мониторы. Для каждого выберите, что на нём "
           "показывать: главное окно или доп. экран, и какой вид (раскладка с камерами). "
           "Доп. экраны открываются при запуске программы и при подключении монитора. Один "
           "вид — только на одном мониторе."),
        page);
    hint->setObjectName(QStringLiteral("Hint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    const QList<QScreen *> screens = QGuiApplication::screens();
    monitorsTable = new QTableWidget(int(screens.size()), 4, page);
    monitorsTable->setHorizontalHeaderLabels(
        {tr("№"), tr("Монитор"), tr("Что показывать"), tr("Вид")});
    monitorsTable->verticalHeader()->hide();
    monitorsTable->verticalHeader()->setDefaultSectionSize(kRowHeight);
    monitorsTable->setSelectionMode(QAbstractItemView::NoSelection);
    monitorsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    monitorsTable->horizontalHeader()->setStretchLastSection(true);
    monitorsTable->setColumnWidth(NumberColumn, kNumberWidth);
    monitorsTable->setColumnWidth(ScreenColumn, kScreenWidth);
    monitorsTable->setColumnWidth(RoleColumn, kRoleWidth);
    layout->addWidget(monitorsTable, 1);

    QString mainScreen = store->mainScreen;
    const QWidget *top = parentWidget() ? parentWidget()->window() : nullptr;
    if (top && top->windowHandle() && top->windowHandle()->screen())
        mainScreen = top->windowHandle()->screen()->name();
    const bool known = std::any_of(screens.cbegin(), screens.cend(),
                                   [&](const QScreen *s) { return s->name() == mainScreen; });
    if (!known && QGuiApplication::primaryScreen())
        mainScreen = QGuiApplication::primaryScreen()->name();

    for (int row = 0; row < screens.size(); ++row) {
        const QScreen *screen = screens.at(row);
        auto *number = new QTableWidgetItem(QString::number(row + 1));
        number->setTextAlignment(Qt::AlignCenter);
        monitorsTable->setItem(row, NumberColumn, number);
        auto *name = new QTableWidgetItem(screenTitle(screen));
        name->setData(Qt::UserRole, screen->name());
        name->setToolTip(screen->name());
        monitorsTable->setItem(row, ScreenColumn, name);

        const DeviceStore::MonitorCfg *record = store->monitor(screen->name());
        const bool isMain = screen->name() == mainScreen;
        const Role role = isMain                       ? MainWindowRole
                          : record && record->autoOpen ? ExtraScreen
                                                       : Unused;
        auto *roles = new QComboBox(monitorsTable);
        roles->addItem(tr("Не использовать"), Unused);
        roles->addItem(tr("Главное окно"), MainWindowRole);
        roles->addItem(tr("Доп. экран"), ExtraScreen);
        roles->setCurrentIndex(roles->findData(role));
        monitorsTable->setCellWidget(row, RoleColumn, roles);

        auto *views = new QComboBox(monitorsTable);
        for (const ViewInfo &view : store->views)
            views->addItem(view.name, view.id);
        const QString viewId = isMain ? store->currentView : record ? record->view : QString();
        if (viewId.isEmpty() && !isMain) {
            views->setCurrentIndex(-1);
        } else {
            const int index = views->findData(viewId);
            views->setCurrentIndex(index < 0 ? 0 : index);
        }
        views->setEnabled(role != Unused);
        monitorsTable->setCellWidget(row, ViewColumn, views);

        connect(
            roles, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, roles, views] {
                const int chosen = roles->currentData().toInt();
                views->setEnabled(chosen != Unused);
                if (chosen != MainWindowRole)
                    return;
                for (int other = 0; other < monitorsTable->rowCount(); ++other) {
                    QComboBox *otherRoles = combo(monitorsTable, other, RoleColumn);
                    if (otherRoles != roles && otherRoles->currentData().toInt() == MainWindowRole)
                        otherRoles->setCurrentIndex(otherRoles->findData(ExtraScreen));
                }
            });
    }

    auto *count = new QLabel(tr("Подключено мониторов: %1").arg(screens.size()), page);
    count->setObjectName(QStringLiteral("Hint"));
    layout->addWidget(count);
    return page;
}

bool SettingsDialog::planMonitors(MonitorPlan *plan)
{
    plan->records = store->monitors;
    QSet<QString> usedViews;
    for (int row = 0; row < monitorsTable->rowCount(); ++row) {
        const QString screen =
            monitorsTable->item(row, ScreenColumn)->data(Qt::UserRole).toString();
        const QString title = monitorsTable->item(row, ScreenColumn)->text();
        const int role = combo(monitorsTable, row, RoleColumn)->currentData().toInt();
        const QComboBox *views = combo(monitorsTable, row, ViewColumn);
        const QString viewId = views->currentData().toString();
        if (role != Unused) {
            if (viewId.isEmpty()) {
                prompts->warning(this, tr("Мониторы"),
                                 tr("Монитор %1: выберите вид.").arg(row + 1));
                return false;
            }
            if (usedViews.contains(viewId)) {
                prompts->warning(this, tr("Мониторы"),
                                 tr("Вид «%1» выбран для нескольких мониторов. Один вид — только "
                                    "на одном мониторе.")
                                     .arg(views->currentText()));
                return false;
            }
            usedViews.insert(viewId);
            if (role == MainWindowRole) {
                plan->mainScreen = screen;
                plan->mainView = viewId;
            }
        }
        DeviceStore::MonitorCfg record;
        record.screen = screen;
        record.title = title;
        const DeviceStore::MonitorCfg *old = store->monitor(screen);
        record.view = role == ExtraScreen ? viewId : old ? old->view : QString();
        record.autoOpen = role == ExtraScreen;
        const auto same =
            std::find_if(plan->records.begin(), plan->records.end(),
                         [&](const DeviceStore::MonitorCfg &m) { return m.screen == screen; });
        if (same != plan->records.end())
            *same = record;
        else
            plan->records.append(record);
    }
    return true;
}

void SettingsDialog::writeMonitors(const MonitorPlan &plan)
{
    store->monitors = plan.records;
    store->scheduleSave();
    if (!plan.mainScreen.isEmpty()) {
        store->mainScreen = plan.mainScreen;
        store->scheduleSave();
    }
    if (!plan.mainView.isEmpty() && plan.mainView != store->currentView) {
        store->currentView = plan.mainView;
        store->scheduleSave();
    }
}

bool SettingsDialog::applyMonitors()
{
    MonitorPlan plan;
    if (!planMonitors(&plan))
        return false;
    writeMonitors(plan);
    return true;
}
