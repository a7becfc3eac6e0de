// The settings window's frame and its save sequence.

#include "settings/SettingsDialog.h"

#include "archive/RecServer.h"
#include "core/ScreenFitFilter.h"
#include "core/SettingsFile.h"
#include "core/Theme.h"
#include "core/ThemeIcons.h"
#include "devices/DialogPrompts.h"
#include "settings/Autostart.h"
#include "settings/TrayOption.h"
#include "video/StreamManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 760;
constexpr int kHeight = 560;
constexpr int kTabIconSize = 20;
const QString kHwAuto = QStringLiteral("auto");
const QString kHwOff = QStringLiteral("off");
const QString kAdminRole = QStringLiteral("admin");

QIcon tabIcon(const QString &name)
{
    return Theme::icon(name, Theme::kText, kTabIconSize);
}

QString storedFolder(const QLineEdit *edit)
{
    return QDir::fromNativeSeparators(edit->text().trimmed());
}

} // namespace

SettingsDialog::SettingsDialog(DeviceStore *store, const QString &currentUser, QWidget *parent,
                               Prompts *prompts)
    : QDialog(parent), store(store), currentUser(currentUser), users(store->users),
      ownPrompts(prompts ? nullptr : std::make_unique<DialogPrompts>()),
      prompts(prompts ? prompts : ownPrompts.get())
{
    setWindowTitle(tr("Настройки"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(kWidth, kHeight);

    auto *layout = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    layout->addWidget(tabs, 1);
    tabs->addTab(buildGeneral(), tabIcon(QStringLiteral("settings")), tr("Общие"));
    monitorsTabIndex =
        tabs->addTab(buildMonitors(), tabIcon(QStringLiteral("view")), tr("Мониторы"));
    if (RecServer::available())
        recordingTabIndex =
            tabs->addTab(buildRecording(), tabIcon(QStringLiteral("rec")), tr("Сервер записи"));
    tabs->addTab(buildWeb(), tabIcon(QStringLiteral("web")), tr("Веб-интерфейс"));
    tabs->addTab(buildSecurity(), tabIcon(QStringLiteral("lock")), tr("Пользователи и доступ"));
    tabs->addTab(buildAbout(), tabIcon(QStringLiteral("info")), tr("Информация о программе"));

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(tr("Сохранить"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("Primary"));
    buttons->addButton(tr("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    fitTabs();
    // A size given for a larger screen, or the tab bar's width, would put
    // the title bar or "Сохранить" off a laptop's screen.
    new ScreenFitFilter(this);
    Theme::darkTitleBar(this);
}

// Wide enough for every tab's title, as far as the screen allows: a tab bar
// cut at its end hides the last tabs, and its scroll arrows are easy to miss.
void SettingsDialog::fitTabs()
{
    ensurePolished();
    tabs->tabBar()->ensurePolished();
    const QMargins margins = layout()->contentsMargins();
    const int wanted = tabs->tabBar()->sizeHint().width() + margins.left() + margins.right() +
                       2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs);
    const QScreen *shown = parentWidget() ? parentWidget()->screen() : screen();
    const int room = shown ? shown->availableGeometry().width() : wanted;
    resize(qBound(width(), wanted, qMax(width(), room)), height());
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::showMonitorsTab()
{
    if (monitorsTabIndex >= 0)
        tabs->setCurrentIndex(monitorsTabIndex);
}

void SettingsDialog::showRecordingTab()
{
    if (recordingTabIndex >= 0)
        tabs->setCurrentIndex(recordingTabIndex);
}

int SettingsDialog::adminCount() const
{
    return int(std::count_if(users.cbegin(), users.cend(), [](const DeviceStore::User &user) {
        return user.role == kAdminRole;
    }));
}

int SettingsDialog::totalChannels() const
{
    int total = 0;
    for (const DeviceInfo &device : store->devices)
        total += device.channels;
    return total;
}

void SettingsDialog::accept()
{
    // Both checks come before any write, so that a refused save leaves
    // everything as it was and "Отмена" afterwards still discards all.
    MonitorPlan monitorPlan;
    if (!planMonitors(&monitorPlan))
        return;
    if (protectionBox->isChecked() && adminCount() == 0) {
        prompts->warning(this, tr("Безопасность"),
                         tr("Чтобы включить защиту, добавьте хотя бы одного "
                            "пользователя-администратора."));
        return;
    }
    // Besides the registry this window writes the program's settings file
    // (the web interface, the tray): an object held over the writes, whose
    // sync retries what the others left unwritten, tells whether it was.
    QSettings settingsFile;
    writeMonitors(monitorPlan);
    applyGeneral();
    if (usersTouched)
        store->users = users;
    store->autoLogin = autoLoginCombo->currentData().toString();
    store->scheduleSave();
    applyRecordTasks();
    applyWeb();
    applySecurity();
    const QString failure = store->save() ? SettingsFile::unsaved(settingsFile) : store->saveError;
    if (!failure.isEmpty())
        prompts->warning(this, tr("Настройки"),
                         tr("Не удалось сохранить настройки: %1").arg(failure));
    QDialog::accept();
}

void SettingsDialog::applyGeneral()
{
    store->recordDirSetting = storedFolder(recordDirEdit);
    store->snapshotDirSetting = storedFolder(snapshotDirEdit);
    store->mainStreamThreshold = thresholdSpin->value();
    store->scheduleSave();
    TrayOption::setCloseToTray(closeToTrayBox->isChecked());

    if (autostartBox->isChecked() != Autostart::enabled() &&
        !Autostart::setEnabled(autostartBox->isChecked()))
        prompts->warning(this, tr("Автозапуск"), tr("Не удалось изменить автозапуск программы."));

    // A box that cannot be changed (no video card) leaves the wish as stored.
    const QString hw = hwDecodeBox->isChecked() ? kHwAuto : kHwOff;
    if (hwDecodeBox->isEnabled() && hw != store->hwDecode) {
        store->hwDecode = hw;
        store->scheduleSave();
        StreamManager::instance()->hwEnabled.store(hwDecodeBox->isChecked());
    }
}

void SettingsDialog::applyRecordTasks()
{
    if (!recTasksEdited)
        return;
    RecServer *server = RecServer::instance();
    if (server && server->state == RecServer::Running) {
        server->saveTasks(recTasks, [](const QString &error) {
            if (!error.isEmpty())
                DialogPrompts().warning(nullptr, tr("Задания записи"), error);
        });
        return;
    }
    store->setRecordTasks(recTasks);
    prompts->warning(this, tr("Задания записи"),
                     tr("Служба записи не подключена: задания сохранены в программе и будут "
                        "переданы службе, когда она заработает (если в службе ещё нет заданий)."));
}

void SettingsDialog::applySecurity()
{
    store->securityEnabled = protectionBox->isChecked();
    store->scheduleSave();
    emit store->accessChanged();
    store->exitNeedsAdmin = exitBox->isChecked();
    store->autoLockMinutes = autoLockSpin->value();
    store->scheduleSave();
}
