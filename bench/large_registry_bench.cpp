// Times registries of 1,000, 3,000 and 5,000 offline devices (one in ten a
// 16-channel recorder, 50 groups, loopback addresses) as the window meets
// them: loading the file, the main window shown, the device tree's first
// build, a search keystroke, a whole status round (every device changing
// state; "process" adds the checks' own thread), 1,000
// reachability changes delivered one per event as the monitor delivers them,
// and the window at rest on the live page (60 s, after 30 s of settling; the
// share of one core the whole process used). Beside each figure the same on an empty registry,
// or a bare QTreeWidget filled with the same items. Run by hand under a
// display (xvfb-run):
//   large_registry_bench [device counts…]
//   large_registry_bench --write DIR COUNT   (a registry for a trial run)

#include "BenchTools.h"
#include "core/DeviceStore.h"
#include "core/ObjectId.h"
#include "core/Theme.h"
#include "devices/DeviceTree.h"
#include "discovery/StatusMonitor.h"
#include "shell/HeaderBar.h"
#include "shell/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <cstdlib>
#include <functional>

namespace {

constexpr int kGroups = 50;
constexpr int kRecorderEvery = 10;
constexpr int kRecorderChannels = 16;
constexpr int kChanges = 1000;
constexpr int kSettleSeconds = 30;
constexpr int kRestSeconds = 60;
constexpr int kRoundTimeoutMs = 120000;
const QString kSearch = QStringLiteral("Камера 12");

double threadCpu()
{
    return BenchTools::cpuSeconds(RUSAGE_THREAD);
}

struct Figure {
    double ms = 0;      // wall time
    double cpu = 0;     // GUI-thread CPU, ms
    double process = 0; // the whole process's CPU (the status checks' thread too), ms
};

Figure measure(const std::function<void()> &work)
{
    QElapsedTimer wall;
    const double cpu = threadCpu();
    const double process = BenchTools::cpuSeconds(RUSAGE_SELF);
    wall.start();
    work();
    return {wall.nsecsElapsed() / 1e6, (threadCpu() - cpu) * 1000,
            (BenchTools::cpuSeconds(RUSAGE_SELF) - process) * 1000};
}

void runEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || wall.elapsed() >= timeoutMs)
            loop.quit();
    });
    poll.start(10);
    if (!done())
        loop.exec();
}

// Lets every zero-delay refresh of the turn run.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void fill(DeviceStore &store, int devices)
{
    QVector<QString> groupIds;
    for (int g = 0; g < kGroups; ++g)
        groupIds.append(store.addGroup(QStringLiteral("Объект %1").arg(g + 1),
                                       g % 5 == 0 ? QString() : groupIds.value(g - 1)));
    store.devices.reserve(devices);
    for (int i = 0; i < devices; ++i) {
        DeviceInfo d;
        d.id = newObjectId();
        const bool recorder = i % kRecorderEvery == 0;
        d.name = QStringLiteral("%1 %2")
                     .arg(recorder ? QStringLiteral("Регистратор") : QStringLiteral("Камера"))
                     .arg(i + 1);
        // 127.1.0.1 upwards: nothing listens there, every check is refused.
        d.host = QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1);
        d.type = recorder ? QStringLiteral("NVR") : QStringLiteral("IPC");
        d.vendor = QStringLiteral("hikvision");
        d.rtspPort = 554;
        d.channels = recorder ? kRecorderChannels : 1;
        d.group = groupIds.at(i % kGroups);
        store.devices.append(d);
    }
    // Devices straight into the list: addDevice would signal each one.
    store.saveTimer.stop();
}

int channelCount(const DeviceStore &store)
{
    int channels = 0;
    for (const DeviceInfo &d : store.devices)
        channels += d.channels;
    return channels;
}

// The items the tree shows, put into a plain QTreeWidget: the reference for
// the tree's own build and filter.
void bareFill(QTreeWidget &tree, const DeviceStore &store, const QString &filter)
{
    const QIcon icon = Theme::icon(QStringLiteral("camera"), Theme::kOffline, 20);
    tree.clear();
    QHash<QString, QTreeWidgetItem *> groups;
    for (const GroupInfo &g : store.groups) {
        auto *item = new QTreeWidgetItem(&tree);
        item->setText(0, g.name);
        groups.insert(g.id, item);
    }
    for (const DeviceInfo &d : store.devices) {
        if (!filter.isEmpty() && !d.name.contains(filter, Qt::CaseInsensitive))
            continue;
        auto *item = new QTreeWidgetItem(groups.value(d.group));
        item->setText(0, d.name);
        item->setIcon(0, icon);
        if (d.channels > 1) {
            for (int c = 1; c <= d.channels; ++c) {
                auto *child = new QTreeWidgetItem(item);
                child->setText(0, QStringLiteral("Канал %1").arg(c));
                child->setIcon(0, icon);
            }
        }
    }
}

QString cell(const Figure &f)
{
    return QStringLiteral("%1 ms (CPU %2, process %3)")
        .arg(f.ms, 0, 'f', 1)
        .arg(f.cpu, 0, 'f', 1)
        .arg(f.process, 0, 'f', 1);
}

// At rest, what counts is the share of one core.
QString restCell(const Figure &f)
{
    const double share = f.ms > 0 ? 100.0 * f.process / f.ms : 0;
    return QStringLiteral("%1 % of a core (GUI thread %2 %)")
        .arg(share, 0, 'f', 2)
        .arg(f.ms > 0 ? 100.0 * f.cpu / f.ms : 0, 0, 'f', 2);
}

void row(QTextStream &out, int devices, const QString &what, const Figure &f, const Figure &ref)
{
    out << QStringLiteral("| %1 | %2 | %3 | %4 |\n").arg(devices).arg(what, cell(f), cell(ref));
    out.flush();
}

struct Run {
    Figure load, shown, round, changes, rest, treeBuild, treeSearch, bareBuild, bareSearch;
    int roundDevices = 0;
};

Run runOnce(int devices, const QString &dir)
{
    Run run;
    {
        DeviceStore writer;
        fill(writer, devices);
        writer.save();
    }
    DeviceStore store;
    run.load = measure([&] { store.load(); });
    store.saveTimer.stop();

    // The window as main shows it, then the monitor's first round (500 ms on).
    std::unique_ptr<MainWindow> window;
    run.shown = measure([&] {
        window = std::make_unique<MainWindow>(&store);
        window->show();
        runEventsUntil(
            [&] { return window->windowHandle() && window->windowHandle()->isExposed(); },
            kRoundTimeoutMs);
        settle();
    });
    // The live page, as a registry with devices opens on (an empty one opens
    // on the devices page): the at-rest figures then compare alike.
    window->findChild<HeaderBar *>()->tabs->button(HeaderBar::kLiveTab)->click();
    settle();
    const auto *pages = window->findChild<QStackedWidget *>();
    if (!pages || pages->currentIndex() != HeaderBar::kLiveTab) {
        QTextStream(stderr) << "the live page did not open\n";
        std::exit(1);
    }

    // The first round has run while the window came up; a whole round in
    // which every device changes state, from the start of its checks to the
    // last refresh, with the states forgotten first.
    auto *monitor = window->findChild<StatusMonitor *>();
    runEventsUntil(
        [&] { return store.online.size() >= store.devices.size() && !monitor->isBusy(); },
        kRoundTimeoutMs);
    store.online.clear();
    run.round = measure([&] {
        monitor->checkNow();
        runEventsUntil([&] { return !monitor->isBusy(); }, kRoundTimeoutMs);
        settle();
    });
    run.roundDevices = store.online.size();

    // Changes one per event, as socket outcomes arrive; then back again.
    const int changes = qMin(kChanges, int(store.devices.size()));
    run.changes = measure([&] {
        for (int pass = 0; pass < 2; ++pass) {
            int delivered = 0;
            for (int i = 0; i < changes; ++i) {
                const QString id = store.devices.at(i).id;
                QTimer::singleShot(0, &store, [&store, &delivered, id, pass] {
                    store.setOnline(id, pass == 0);
                    ++delivered;
                });
            }
            runEventsUntil([&] { return delivered == changes; }, kRoundTimeoutMs);
            settle();
        }
    });
    run.changes.ms /= 2;
    run.changes.cpu /= 2;
    run.changes.process /= 2;

    const auto runEventsFor = [](int seconds) {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runEventsFor(kSettleSeconds);
    run.rest = measure([&] { runEventsFor(kRestSeconds); });
    window.reset();

    run.treeBuild = measure([&] {
        DeviceTree tree(&store);
        run.treeSearch = measure([&] { tree.setFilter(kSearch); });
    });
    run.treeBuild.ms -= run.treeSearch.ms;
    run.treeBuild.cpu -= run.treeSearch.cpu;
    run.treeBuild.process -= run.treeSearch.process;
    QTreeWidget bare;
    run.bareBuild = measure([&] { bareFill(bare, store, QString()); });
    run.bareSearch = measure([&] { bareFill(bare, store, kSearch); });
    Q_UNUSED(dir);
    return run;
}

int writeRegistry(const QString &dir, int devices)
{
    DeviceStore store;
    fill(store, devices);
    store.addView(QStringLiteral("Основной"), QStringLiteral("4x4"));
    if (!store.save()) {
        QTextStream(stderr) << "save failed: " << store.saveError << "\n";
        return 1;
    }
    QTextStream(stdout) << store.path << ": " << devices << " devices, " << channelCount(store)
                        << " channels\n";
    return 0;
}

void useDir(const QString &dir)
{
    qputenv("VISTORA_CONFIG_DIR", dir.toUtf8());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    Theme::apply(app);

    const QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--write") && args.size() == 3) {
        useDir(args.at(1));
        return writeRegistry(args.at(1), args.at(2).toInt());
    }
    QVector<int> counts;
    for (const QString &a : args)
        counts.append(a.toInt());
    if (counts.isEmpty())
        counts = {1000, 3000, 5000};

    QTextStream out(stdout);
    QTemporaryDir emptyDir;
    useDir(emptyDir.path());
    const Run empty = runOnce(0, emptyDir.path());

    out << "| devices | operation | this registry | reference |\n|---|---|---|---|\n";
    for (const int devices : qAsConst(counts)) {
        QTemporaryDir dir;
        useDir(dir.path());
        const Run r = runOnce(devices, dir.path());
        row(out, devices, QStringLiteral("load (ref. empty)"), r.load, empty.load);
        row(out, devices, QStringLiteral("window shown (ref. empty)"), r.shown, empty.shown);
        row(out, devices, QStringLiteral("tree's first build (ref. bare QTreeWidget)"), r.treeBuild,
            r.bareBuild);
        row(out, devices, QStringLiteral("search keystroke (ref. bare QTreeWidget)"), r.treeSearch,
            r.bareSearch);
        row(out, devices,
            QStringLiteral("status round, %1 devices (ref. empty)").arg(r.roundDevices), r.round,
            empty.round);
        row(out, devices, QStringLiteral("%1 changes one per event (ref. empty)").arg(kChanges),
            r.changes, empty.changes);
        out << QStringLiteral("| %1 | %2 s at rest on the live page (ref. empty) | %3 | %4 |\n")
                   .arg(devices)
                   .arg(kRestSeconds)
                   .arg(restCell(r.rest), restCell(empty.rest));
        out.flush();
    }
    return 0;
}
