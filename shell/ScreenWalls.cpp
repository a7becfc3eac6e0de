// The walls on additional screens: their map, their views and their records.

#include "shell/ScreenWalls.h"

#include "core/DeviceStore.h"
#include "shell/MonitorWindow.h"
#include "shell/ScreenTitle.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

// A new view for a screen that is not present is numbered as the second monitor.
constexpr int kFallbackScreenNumber = 2;
const QString kMonitorLayout = QStringLiteral("2x2");

} // namespace

ScreenWalls::ScreenWalls(DeviceStore *store, QObject *parent) : QObject(parent), store(store) {}

MonitorWindow *ScreenWalls::window(const QString &screenName) const
{
    return monitors.value(screenName).data();
}

QVector<MonitorWindow *> ScreenWalls::live() const
{
    QVector<MonitorWindow *> alive;
    for (const QPointer<MonitorWindow> &window : monitors) {
        if (window)
            alive.append(window.data());
    }
    return alive;
}

QStringList ScreenWalls::screenNames() const
{
    return monitors.keys();
}

bool ScreenWalls::viewBusy(const QString &viewId, const QString &screenName) const
{
    for (auto it = monitors.constBegin(); it != monitors.constEnd(); ++it) {
        if (it.key() != screenName && it.value() && it.value()->viewId == viewId)
            return true;
    }
    return false;
}

QString ScreenWalls::freeViewFor(const QString &screenName, const QString &wantedView)
{
    if (!wantedView.isEmpty() && store->view(wantedView) && wantedView != store->currentView
        && !viewBusy(wantedView, screenName))
        return wantedView;
    int number = kFallbackScreenNumber;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        if (screens.at(i)->name() == screenName)
            number = i + 1;
    }
    return store->addView(tr("Монитор %1").arg(number), kMonitorLayout);
}

MonitorWindow *ScreenWalls::create(QScreen *screen, const QString &viewId,
                                   const TextQuestion::Answer &textPrompt)
{
    const QString name = screen->name();
    QString wanted = viewId;
    if (wanted.isEmpty()) {
        if (const DeviceStore::MonitorCfg *record = store->monitor(name))
            wanted = record->view;
    }
    const QString view = freeViewFor(name, wanted);

    auto *window = new MonitorWindow(store, name, view, [this, name](const QString &id) {
        return id == store->currentView || viewBusy(id, name);
    });
    window->setTextPrompt(textPrompt);
    return window;
}

void ScreenWalls::add(QScreen *screen, MonitorWindow *window)
{
    const QString name = screen->name();
    monitors.insert(name, window);

    DeviceStore::MonitorCfg record;
    record.screen = name;
    record.title = ScreenTitle::title(screen);
    record.view = window->viewId;
    record.autoOpen = true;
    store->setMonitor(record);

    connect(window, &MonitorWindow::viewChanged, this, &ScreenWalls::monitorViewChanged);
    connect(window, &MonitorWindow::closedByUser, this, &ScreenWalls::monitorClosedByUser);
}

void ScreenWalls::close(const QString &screenName, bool byProgram)
{
    QPointer<MonitorWindow> window = monitors.value(screenName);
    monitors.remove(screenName);
    if (!window)
        return;
    window->closingByProgram = byProgram;
    window->close();
}

void ScreenWalls::refreshViews()
{
    for (MonitorWindow *wall : live())
        wall->refreshViews();
}

void ScreenWalls::monitorClosedByUser(const QString &screenName)
{
    forgetAutoOpen(screenName);
    monitors.remove(screenName);
    refreshViews();
}

void ScreenWalls::monitorViewChanged(const QString &screenName, const QString &viewId)
{
    if (const DeviceStore::MonitorCfg *found = store->monitor(screenName)) {
        DeviceStore::MonitorCfg record = *found;
        record.view = viewId;
        store->setMonitor(record);
    }
    emit wallViewChanged();
    refreshViews();
}

void ScreenWalls::forgetAutoOpen(const QString &screenName)
{
    if (const DeviceStore::MonitorCfg *found = store->monitor(screenName)) {
        DeviceStore::MonitorCfg record = *found;
        record.autoOpen = false;
        store->setMonitor(record);
    }
}
