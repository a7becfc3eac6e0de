// Times the devices page's refill and its imports against the same devices
// added to a registry that nothing watches, with one refill of a page and a
// tree over it. An import's time runs from the file's choice until the page
// and the tree show every imported device, and the registry's device count
// is checked. CSV imports run at several sizes, so that the time per row
// shows whether the import stays linear. Run by hand under a display
// (xvfb-run -a devices_import_bench) or with QT_QPA_PLATFORM=offscreen:
//
//   devices_import_bench [devices [rows,rows… [table]]]
//
// devices: refill size (default 1000); rows: CSV rows, a comma-separated
// list (default 6000,60000); table: camera table devices (default 200).

#include "ScriptedPrompts.h"
#include "core/DeviceStore.h"
#include "devices/DeviceCsv.h"
#include "devices/DeviceTable.h"
#include "devices/DeviceTree.h"
#include "devices/DevicesPage.h"
#include "devices/EchdImport.h"
#include "discovery/ProbeQueue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>

namespace {

constexpr int kDefaultRefillDevices = 1000;
const QVector<int> kDefaultCsvRows{6000, 60000};
constexpr int kDefaultTableDevices = 200;
constexpr int kRefillRuns = 5;
// How long the page and the tree may take to show an import.
constexpr qint64 kShowDeadlineMs = 3600 * 1000;

QTextStream out(stdout);

QString hostOf(int i)
{
    constexpr int kPerNet = 250;
    return QStringLiteral("127.%1.%2.%3")
        .arg(i / (kPerNet * kPerNet))
        .arg(i / kPerNet % kPerNet)
        .arg(i % kPerNet + 1);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray csvOf(int rows)
{
    QByteArray text = "name;host;vendor;type;port;rtsp_port;http_port;user;password_enc;channels;"
                      "group\r\n";
    for (int i = 0; i < rows; ++i)
        text += QStringLiteral(
                    "Камера %1;%2;hikvision;IPC;8000;554;80;admin;;4;Объект %3 / Этаж %4\r\n")
                    .arg(i)
                    .arg(hostOf(i))
                    .arg(i % 10)
                    .arg(i % 3)
                    .toUtf8();
    return text;
}

QByteArray tableOf(int devices)
{
    QByteArray text =
        QString("Имя камеры;Описание зоны обзора;Адрес;Ссылка на видеотрансляцию\n").toUtf8();
    for (int i = 0; i < devices; ++i)
        text += QStringLiteral("Камера %1;\"Район; Дом %2\";ул. %3;rtsp://%4/main\n")
                    .arg(i)
                    .arg(i % 20)
                    .arg(i % 7)
                    .arg(hostOf(i))
                    .toUtf8();
    return text;
}

// A registry with a page and a tree over it, as the main window has them.
struct Watched {
    DeviceStore store;
    ProbeQueue queue{&store};
    DevicesPage page{&store, &queue};
    DeviceTree tree{&store};
    ScriptedPrompts prompts;

    explicit Watched(const QString &path)
    {
        store.path = path;
        page.setPrompts(&prompts);
    }
};

double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Turns the event loop until the page's table and the tree show every device
// of the registry (their refills come a turn after the import), and checks
// that the registry holds the expected number.
void waitUntilShown(Watched &w, int expected)
{
    if (w.store.devices.size() != expected)
        qFatal("the registry holds %d devices, not %d", int(w.store.devices.size()), expected);
    const QString last = w.store.devices.last().id;
    const DeviceTable *table = w.page.findChild<DeviceTable *>();
    QElapsedTimer deadline;
    deadline.start();
    while (table->rowCount() != expected || !w.tree.deviceItem(last)) {
        if (deadline.elapsed() > kShowDeadlineMs)
            qFatal("the page shows %d of %d devices", table->rowCount(), expected);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

void refill(const QString &dir, int count)
{
    Watched w(dir + QStringLiteral("/refill.json"));
    for (int i = 0; i < count; ++i) {
        DeviceInfo device;
        device.name = QStringLiteral("Камера %1").arg(i);
        device.host = hostOf(i);
        device.id = QStringLiteral("d%1").arg(i);
        w.store.devices.append(device);
    }
    QVector<double> runs;
    for (int i = 0; i < kRefillRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        w.page.rebuild();
        runs.append(msSince(timer));
    }
    std::sort(runs.begin(), runs.end());
    out << QStringLiteral("page refill, %1 devices: median %2 ms (of %3)\n")
               .arg(count)
               .arg(runs.at(runs.size() / 2), 0, 'f', 1)
               .arg(kRefillRuns);
    out.flush();
}

// The devices the import adds, added to an unwatched registry, then one
// refill of a page over it.
double baseline(const QString &path, const QVector<DeviceInfo> &devices, const QStringList &groups)
{
    DeviceStore store;
    store.path = path;
    ProbeQueue queue(&store);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < devices.size(); ++i) {
        DeviceInfo device = devices.at(i);
        if (!groups.value(i).isEmpty())
            device.group = DeviceCsv::groupForPath(&store, groups.at(i));
        store.addDevice(device);
    }
    DevicesPage page(&store, &queue); // the one refill
    DeviceTree tree(&store);
    return msSince(timer);
}

void compare(const QString &what, double watchedMs, double baselineMs, int rows)
{
    out << QStringLiteral("%1: %2 ms until shown (%3 ms per 1000 rows), %4 ms unwatched plus "
                          "one refill (x%5)\n")
               .arg(what, 26)
               .arg(watchedMs, 0, 'f', 1)
               .arg(watchedMs * 1000 / rows, 0, 'f', 1)
               .arg(baselineMs, 0, 'f', 1)
               .arg(watchedMs / baselineMs, 0, 'f', 1);
    out.flush();
}

void csvImport(const QString &dir, int rows)
{
    const QString path = dir + QStringLiteral("/devices.csv");
    const QByteArray bytes = csvOf(rows);
    writeFile(path, bytes);

    Watched w(dir + QStringLiteral("/csv.json"));
    w.prompts.openNames.enqueue(path);
    QElapsedTimer timer;
    timer.start();
    w.page.importCsv();
    waitUntilShown(w, rows);
    const double watchedMs = msSince(timer);

    const DeviceCsv csv(bytes);
    QVector<DeviceInfo> devices;
    QStringList groups;
    for (int row = 0; row < csv.rowCount(); ++row) {
        QString group, sealed;
        devices.append(csv.device(row, &group, &sealed));
        groups.append(group);
    }
    compare(QStringLiteral("CSV import, %1 rows").arg(rows), watchedMs,
            baseline(dir + QStringLiteral("/csv-base.json"), devices, groups), rows);
}

void tableImport(const QString &dir, int devices)
{
    const QString path = dir + QStringLiteral("/table.csv");
    writeFile(path, tableOf(devices));

    Watched w(dir + QStringLiteral("/table.json"));
    w.prompts.openNames.enqueue(path);
    w.prompts.yesNo.enqueue(true);
    QElapsedTimer timer;
    timer.start();
    w.page.importCsv();
    waitUntilShown(w, devices);
    const double watchedMs = msSince(timer);

    const EchdImport::Result result =
        EchdImport::build(EchdImport::readTable(path, nullptr).rows, nullptr);
    compare(QStringLiteral("table import, %1 devices").arg(devices), watchedMs,
            baseline(dir + QStringLiteral("/table-base.json"), result.devices, result.groups),
            devices);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const auto arg = [&](int i, int fallback) {
        const int value = argc > i ? QString::fromLocal8Bit(argv[i]).toInt() : 0;
        return value > 0 ? value : fallback;
    };
    QTemporaryDir dir;
    if (!dir.isValid())
        qFatal("no temporary folder");
    QVector<int> csvRows;
    if (argc > 2) {
        for (const QString &size : QString::fromLocal8Bit(argv[2]).split(QLatin1Char(',')))
            if (size.toInt() > 0)
                csvRows.append(size.toInt());
    }
    if (csvRows.isEmpty())
        csvRows = kDefaultCsvRows;
    refill(dir.path(), arg(1, kDefaultRefillDevices));
    for (int rows : qAsConst(csvRows))
        csvImport(dir.path(), rows);
    tableImport(dir.path(), arg(3, kDefaultTableDevices));
    return 0;
}
