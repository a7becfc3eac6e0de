// Times the registry with 1,000 devices: building it in memory, saving the
// file, loading it into a fresh registry, and the tree queries a device tree
// makes on every refresh. Run by hand:
//   bench_registry [configuration directory]
// Without an argument a temporary directory is used and removed afterwards.

#include "core/DeviceStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

constexpr int kDevices = 1000;
constexpr int kGroups = 50;
constexpr int kChannelsPerDevice = 4;
constexpr int kUsers = 20;
constexpr int kRepeats = 5;

void fill(DeviceStore &store)
{
    QVector<QString> groupIds;
    for (int g = 0; g < kGroups; ++g)
        groupIds.append(store.addGroup(QStringLiteral("Объект %1").arg(g + 1),
                                       g % 5 == 0 ? QString() : groupIds.value(g - 1)));
    for (int i = 0; i < kDevices; ++i) {
        DeviceInfo d;
        d.name = QStringLiteral("Камера %1").arg(i + 1);
        d.host = QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        d.password = QStringLiteral("pass%1").arg(i);
        d.channels = kChannelsPerDevice;
        d.group = groupIds.at(i % kGroups);
        d.channelNames.insert(1, QStringLiteral("Вход"));
        d.onvifUris.append(StreamUris{QStringLiteral("rtsp://%1/main").arg(d.host),
                                      QStringLiteral("rtsp://%1/sub").arg(d.host)});
        store.addDevice(d);
    }
    for (int u = 0; u < kUsers; ++u) {
        DeviceStore::User user;
        user.name = QStringLiteral("user%1").arg(u);
        user.role = QStringLiteral("operator");
        user.allCams = false;
        user.allArch = false;
        for (int c = 0; c < 100; ++c)
            user.cams.append(store.devices.at(c * 10).id + QStringLiteral("/1"));
        store.users.append(user);
    }
    store.addView(QStringLiteral("Основной"), QStringLiteral("4x4"));
    store.saveTimer.stop();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vistora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vistora"));

    QTemporaryDir temporary;
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporary.path();
    qputenv("VISTORA_CONFIG_DIR", dir.toUtf8());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);

    QTextStream out(stdout);
    QElapsedTimer timer;

    DeviceStore store;
    timer.start();
    fill(store);
    out << "build " << kDevices << " devices: " << timer.elapsed() << " ms\n";

    qint64 saveBest = -1;
    for (int i = 0; i < kRepeats; ++i) {
        timer.restart();
        if (!store.save()) {
            out << "save failed\n";
            return 1;
        }
        const qint64 ms = timer.elapsed();
        saveBest = saveBest < 0 ? ms : qMin(saveBest, ms);
    }
    out << "save (best of " << kRepeats << "): " << saveBest << " ms, file "
        << QFileInfo(store.path).size() / 1024 << " KiB\n";

    qint64 loadBest = -1;
    int loaded = 0;
    for (int i = 0; i < kRepeats; ++i) {
        DeviceStore fresh;
        timer.restart();
        fresh.load();
        const qint64 ms = timer.elapsed();
        loadBest = loadBest < 0 ? ms : qMin(loadBest, ms);
        loaded = fresh.devices.size();
        if (fresh.blocked || fresh.undecryptedPasswords > 0) {
            out << "load: blocked or passwords not opened\n";
            return 1;
        }
        fresh.saveTimer.stop();
    }
    out << "load (best of " << kRepeats << "): " << loadBest << " ms, " << loaded << " devices\n";

    timer.restart();
    int channels = 0;
    for (const GroupInfo &g : store.groups)
        channels += store.channelsInGroup(g.id).size();
    out << "channelsInGroup over " << kGroups << " groups: " << timer.elapsed() << " ms ("
        << channels << " channel ids)\n";

    store.securityEnabled = true;
    store.setViewer(QStringLiteral("user%1").arg(kUsers - 1));
    timer.restart();
    channels = store.channelsInGroup(QString()).size();
    for (const GroupInfo &g : store.groups)
        channels += store.channelsInGroup(g.id).size();
    out << "same with an operator's rights: " << timer.elapsed() << " ms (" << channels
        << " visible)\n";
    return 0;
}
